#pragma once
// An up-down control without a buddy: two stacked arrow buttons. Each press
// is one step (+1 up, -1 down), repeated while the button is held. It never
// takes the focus, so clicking it leaves the focus in the field being edited;
// the window steps it from that field's Up and Down keys instead.

#include <QWidget>

class QToolButton;

namespace trelvik {

class UpDownControl : public QWidget {
    Q_OBJECT
public:
    explicit UpDownControl(QWidget* parent = nullptr);

    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

    // Lets go of a held arrow, so its repeat stops (e.g. when a modal box
    // takes the mouse away before the button is released).
    void Release();

    // One step as a press on an arrow makes it (+1 up, -1 down); nothing
    // while the control is disabled.
    void Step(int delta);

    // Names the control and its two arrows for assistive technology.
    void SetAccessibleNames(const QString& name);

signals:
    void stepped(int delta);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
};

}  // namespace trelvik
