#pragma once
// The main window on Win32: a native dialog made at run time from the
// window's template (DialogTemplateEx), and the thin DlgView over it. The
// dialog sends each control's notification to DlgEvents by control id:
// BN_CLICKED, CBN_SELCHANGE, the up-downs' UDN_DELTAPOS, and the edits' focus
// changes. The logic changes the controls through DlgView.
//
// Keys (the window's message filter, run by the thread's loop before the
// dialog manager sees a message): Enter in one of the six frequency fields
// becomes Tab, so the focus moves on (Shift+Enter backwards) and the field is
// validated; every other Enter and every Escape is swallowed, so no key
// presses a button or closes the window. The close button, Alt+F4 and the
// end of the session close it, through the close handler.
//
// Focus notifications follow the focus among the window's own controls, not
// the window's activation: when the focus moves from one control to another,
// the losing edit's OnKillFocus runs to its end before the gaining edit's
// OnSetFocus. A message box taking the focus away and giving it back is no
// focus change, and neither is disabling the focused control (Wine takes the
// focus away then, Windows leaves it): the control loses it, with its
// kill-focus, when another control of the window takes it. The Qt view keeps
// the same rules, so the logic sees one behaviour.
//
// Up and Down in a power field or the pot field step its up-down control
// through the control itself, so the logic sees the same UDN_DELTAPOS as a
// click. While a job runs the pointer shows that work goes on in the
// background (the edits keep their text cursor); nothing is refused.
//
// The menu bar (the template's DialogMenus) sits above the client area,
// which keeps its size; its commands reach the logic as OnClicked by id,
// from the menu or their Ctrl keys, and only while enabled. The logic
// enables and checks them as it does controls.
//
// The end of the session (logging off, shutting down) closes the window
// unattended, inside WM_ENDSESSION, after which Windows may end the process
// at any moment.

#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "ui/DialogTemplate.h"
#include "ui/DlgView.h"
#include "ui/FocusSync.h"
#include "win32/Win32UiThread.h"

namespace trelvik::win32 {

class Win32AutotuneDialog;
class Win32BenchDialog;

class Win32QuorbelDialog final : public DlgView {
public:
    // The window's icon resource.
    static constexpr int kIconResource = 128;

    // Creates the dialog on the calling thread (the window's thread), whose
    // loop `ui` runs; hidden when `visible` is false (tests).
    Win32QuorbelDialog(Win32UiThread& ui, const std::wstring& caption, bool visible = true);
    ~Win32QuorbelDialog() override;
    Win32QuorbelDialog(const Win32QuorbelDialog&) = delete;
    Win32QuorbelDialog& operator=(const Win32QuorbelDialog&) = delete;

    HWND Handle() const { return dialog_; }

    // The status line's text colour: blue, made readable on the window's
    // face colour.
    static COLORREF StatusColour();
    HWND Control(int id) const;

    // nullptr drops every notification.
    void SetEvents(DlgEvents* events) { events_ = events; }
    // Runs once, when the user closes the window; Closed() is true after it
    // has returned. From then on no notification reaches the logic.
    void SetCloseHandler(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    bool Closed() const { return closed_; }
    // Closes the window as the close button does.
    void Close();
    // Closes it with nobody to answer: the boxes that are open end, no new
    // box is shown (what it would say still reaches the logic's log), and
    // AskChoice answers with its second choice. For the end of the session.
    void CloseUnattended();
    bool ClosingUnattended() const { return unattended_; }

    // DlgView
    void SetControlText(int id, const std::string& text) override;
    std::string ControlText(int id) const override;
    void EnableControl(int id, bool enable) override;
    bool IsControlEnabled(int id) const override;
    void SetControlFocus(int id) override;
    void SelectListItem(int id, int index) override;
    int SelectedListItem(int id) const override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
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
    // Tests: runs with the bench dialog once it is shown.
    void OnBenchDialogShown(std::function<void(Win32BenchDialog&)> onShown) { benchShown_ = std::move(onShown); }
    void OnAutotuneDialogShown(std::function<void(Win32AutotuneDialog&)> onShown) { autotuneShown_ = std::move(onShown); }

    HMENU Menu() const { return menu_; }

    // The template's widths were laid out for another font. Where a text
    // needs more room in this one, every horizontal position and width (and
    // the window's) is multiplied by this factor, so every text reads in full
    // and nothing overlaps; 1 when all fit.
    double WidthScale() const { return widthScale_; }

private:
    // Both boxes with two choices; defaultButton is MB_DEFBUTTON1 or 2.
    bool AskTwoWays(const std::string& text, const std::string& caption, MessageIcon icon, const std::string& first,
                    const std::string& second, unsigned defaultButton);
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id, int code);
    void MakeMenuBar();
    double ScaleForTexts() const;
    void WidenForTexts();
    // Group boxes whose caption draws wider than it measures draw it whole.
    void KeepCaptionsWhole();
    bool PreTranslateMessage(MSG& msg);
    int IdOf(HWND control) const;
    bool IsEdit(int id) const;
    bool Forwarding() const { return events_ != nullptr && !closing_; }
    // Brings the logic's idea of the focused control in line with the
    // window's, one notification at a time (kill before set).
    void SyncFocus();

    static constexpr int kNoControl = 0;

    Win32UiThread& ui_;
    HWND dialog_ = nullptr;
    HICON icon_ = nullptr;
    HFONT boldFont_ = nullptr;
    HMENU menu_ = nullptr;
    double widthScale_ = 1.0;
    HACCEL accelerators_ = nullptr;
    std::map<int, HWND> controls_;
    std::function<void(Win32BenchDialog&)> benchShown_;
    std::function<void(Win32AutotuneDialog&)> autotuneShown_;
    // The Auto-tune dialog while it is open: the window's close ends it too,
    // or its modal loop would keep the program running.
    Win32AutotuneDialog* autotune_ = nullptr;
    Win32BenchDialog* bench_ = nullptr;
    DlgEvents* events_ = nullptr;
    std::function<void()> onClose_;
    FocusSync focus_;
    bool changingEnable_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool busy_ = false;
    bool unattended_ = false;
};

}  // namespace trelvik::win32
