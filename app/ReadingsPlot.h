#pragma once
// The Auto-tune dialog's plot: the current setting's readings (dBm or Hz of
// error) against the code or pot, each reading a dot, the one taken last
// ringed, axes scaled to hold every point.

#include <QPointF>
#include <QString>
#include <QWidget>

#include <vector>

namespace trelvik {

class ReadingsPlot : public QWidget {
    Q_OBJECT
public:
    explicit ReadingsPlot(QWidget* parent);

    void Clear(const QString& title);
    void Add(int value, double reading);
    const std::vector<QPointF>& Points() const { return points_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::vector<QPointF> points_;
};

}  // namespace trelvik
