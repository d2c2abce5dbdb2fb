#pragma once
// The main window on Qt: a thin DlgView laid out from the window's template
// (ui/DialogTemplate). Every control sits at its template position, converted
// from dialog units with the dialog font, and carries its id as objectName and
// as the property "controlId". User actions go to DlgEvents by control id;
// the logic changes the controls through DlgView. No layout: resizing the
// window moves nothing.
//
// Keys: Enter in one of the six frequency fields moves the focus as Tab does
// (Shift+Enter as Shift+Tab), so the field is validated; Enter anywhere else
// does nothing and Escape never closes the window. Only the close button (or
// Alt+F4) closes it, through the close handler. Up and Down in a power field
// or the pot field step its up-down control, exactly as a click on its arrow.
//
// A menu bar above the client area (File, Tools, Help from the menu
// template) leaves the template as it is: the controls sit below it at their
// template positions, and the window is taller by the menu bar's height. Its
// commands go to DlgEvents::OnClicked by id; Alt with an underlined letter
// opens a menu, Ctrl+S and Ctrl+O pick their commands at once.
//
// Every control has an accessible name (its column heading and band). The
// status line is bold, in the palette's link colour made readable on the
// window's background (at least 4.5:1), in light and dark themes alike.
//
// Focus notifications follow the focus inside the window, not the window's
// activation: when the focus moves from one control to another, the losing
// edit's OnKillFocus runs to its end before the gaining edit's OnSetFocus,
// even if the first one opens a message box. A message box taking the focus
// away and giving it back is no focus change. Disabling the focused control
// does not move the focus elsewhere (as on the native dialog); the control
// loses it, with its kill-focus, only when another control takes it.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

class QAction;
class QMenuBar;

#include <functional>
#include <map>
#include <vector>

#include "ui/DialogTemplate.h"
#include "ui/DlgView.h"
#include "ui/FocusSync.h"

namespace trelvik {

class AutotuneDialogWindow;
class BenchInstrumentsDialog;

class UpDownControl;

class QuorbelDialog : public QDialog, public DlgView {
    Q_OBJECT
public:
    // The property of a QMessageBox shown by ShowMessageBox that holds the
    // text exactly as the logic gave it.
    static constexpr const char* kBoxTextProperty = "trelvikText";

    explicit QuorbelDialog(QWidget* parent = nullptr);
    ~QuorbelDialog() override;

    // nullptr drops every notification.
    void SetEvents(DlgEvents* events) { events_ = events; }
    // Runs once, when the user closes the window; the window ends after it
    // has returned. From then on no notification reaches the logic.
    void SetCloseHandler(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    // Closes the window without a user (the program was told to end): open
    // boxes are dismissed, no box is shown from now on, and the window
    // closes through the close handler as soon as no box is open.
    // The window manager's close while a dialog or box of the program
    // blocks the window (app/WindowManagerClose): the job's boxes answered
    // as their Escape would, then the window's own close, as its close
    // button's. Nothing while the window's close already runs.
    void CloseWhileBlocked();
    void CloseUnattended();
    bool ClosingUnattended() const { return unattended_; }

    // The display has gone (the program is ending inside exit()): from now on
    // the DlgView calls touch no widget, show nothing and ask nobody.
    // The display is gone (exit() under way): nothing more is drawn, on the
    // window or on a dialog it has open.
    void SetDisplayGone();

    QWidget* Control(int id) const;
    UpDownControl* UpDown(int id) const;
    QMenuBar* MenuBar() const { return menuBar_; }
    QAction* MenuAction(int id) const;
    int MenuBarHeight() const { return menuBarHeight_; }
    // A template rectangle in dialog units, in pixels of this window: in its
    // client area, below the menu bar.
    QRect ToPixels(int x, int y, int w, int h) const;
    // Pixels per 4 horizontal and per 8 vertical dialog units: the dialog
    // font's average character width (widened where a text of the template
    // needs more room) and its height.
    double BaseUnitX() const { return unitX_; }
    int BaseUnitY() const { return baseY_; }

    // DlgView
    void SetControlText(int id, const std::string& text) override;
    std::string ControlText(int id) const override;
    void EnableControl(int id, bool enable) override;
    bool IsControlEnabled(int id) const override;
    void SetControlFocus(int id) override;
    void SelectListItem(int id, int index) override;
    int SelectedListItem(int id) const override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    // A busy cursor over the window while a job runs.
    void ShowBusy(bool busy) override;
    bool AskChoice(const std::string& text, const std::string& caption, MessageIcon icon, const std::string& first,
                   const std::string& second) override;
    bool AskChoiceSecondByDefault(const std::string& text, const std::string& caption, MessageIcon icon,
                                  const std::string& first, const std::string& second) override;
    void CheckMenuItem(int id, bool checked) override;
    std::string AskFilePath(FileQuestion question, const std::string& folder, const std::string& fileName) override;
    bool OpenWithDesktop(const std::string& path) override;
    // Tools > Bench instruments, modal over the window.
    bool RunBenchDialog(BenchDialog& dialog) override;
    bool RunAutotuneDialog(AutotuneDialog& dialog) override;
    bool RunHistoryDialog(HistoryDialog& dialog) override;
    std::optional<std::string> AskRadioSerial(const std::string& text, const std::string& caption) override;
    void SetCaption(const std::string& caption) override;

public slots:
    // Escape's way out of a QDialog; this window has none.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Both boxes with two choices; Enter picks the second when secondByDefault.
    bool AskTwoWays(const std::string& text, const std::string& caption, MessageIcon icon, const std::string& first,
                    const std::string& second, bool secondByDefault);
    static constexpr int kNoControl = 0;

    void MakeMenuBar();
    QWidget* MakeControl(const ControlTemplate& control);
    int IdOf(const QObject* widget) const;
    bool IsEdit(int id) const;
    void UpdateStatusColour();
    // Brings the logic's idea of the focused control in line with the
    // window's, one notification at a time (kill before set).
    void SyncFocus();
    bool Forwarding() const { return events_ != nullptr && !closing_; }
    // Runs a modal box or chooser owned by the window: the held arrows are
    // released, it can be dismissed by CloseUnattended, and the window is
    // active again afterwards.
    void RunModal(QDialog& dialog);
    void RunBox(QMessageBox& box, const std::string& text);
    void CloseWhenNoBoxIsOpen();

    std::map<int, QWidget*> controls_;
    std::map<int, QAction*> actions_;
    QMenuBar* menuBar_ = nullptr;
    int menuBarHeight_ = 0;
    std::vector<UpDownControl*> upDowns_;
    DlgEvents* events_ = nullptr;
    std::function<void()> onClose_;
    int baseX_ = 0;
    double unitX_ = 0;
    int baseY_ = 0;
    FocusSync focus_;
    bool changingEnable_ = false;
    bool closing_ = false;
    // The Auto-tune and Bench instruments dialogs while open: the window's end ends them too,
    // or their modal loops would keep the program running.
    QPointer<AutotuneDialogWindow> autotune_;
    QPointer<BenchInstrumentsDialog> bench_;
    int blockedCloseTries_ = 0;  // CloseWhileBlocked's waits for boxes to go
    bool unattended_ = false;
    bool displayGone_ = false;
    std::vector<QDialog*> openBoxes_;
};

}  // namespace trelvik
