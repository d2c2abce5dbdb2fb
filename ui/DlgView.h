#pragma once
// The window logic reaches its controls only through this interface, keyed by
// control id. The Qt dialog implements it; tests use a recording view. Every
// call is made on the window's thread (CQuorbelDlg carries calls from other
// threads there first).

#include <optional>
#include <string>

namespace trelvik {

class AutotuneDialog;
class BenchDialog;
class HistoryDialog;

enum class MessageIcon { Information, Exclamation, Stop };

enum class FileQuestion { SaveBlock, LoadBlock, SaveReadingLog };

class DlgView {
public:
    virtual ~DlgView() = default;

    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual std::string ControlText(int id) const = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsControlEnabled(int id) const = 0;

    // Gives the control the focus. For an edit control the selection is removed
    // and the caret scrolled into view. When the focus moves, the view notifies
    // the logic synchronously, before returning: first the kill-focus of the
    // control that loses it (run to its end), then the set-focus of the new one.
    virtual void SetControlFocus(int id) = 0;

    virtual void SelectListItem(int id, int index) = 0;
    virtual int SelectedListItem(int id) const = 0;

    // A modal box owned by the window; returns when the user has closed it.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;

    // The window shows that a job is running (true) or that none runs any
    // more (false). Changes nothing the user can do meanwhile.
    virtual void ShowBusy(bool busy) = 0;
    // A modal box with two buttons; true when the user chose `first`. A view
    // that may not wait for a user (the program is ending unattended)
    // returns false at once.
    virtual bool AskChoice(const std::string& text, const std::string& caption, MessageIcon icon,
                           const std::string& first, const std::string& second) = 0;
    // As AskChoice, but Enter picks `second`: for a question whose hasty
    // answer could cost the radio's calibration. A view whose boxes have no
    // default button asks AskChoice.
    virtual bool AskChoiceSecondByDefault(const std::string& text, const std::string& caption, MessageIcon icon,
                                          const std::string& first, const std::string& second)
    {
        return AskChoice(text, caption, icon, first, second);
    }

    // The menu bar's commands (ids::Menu...) are enabled with EnableControl
    // and reported through OnClicked, as controls are; a check item shows
    // the check mark it is given here.
    virtual void CheckMenuItem(int id, bool checked) = 0;
    // A modal file chooser for a block file, starting in `folder` with
    // `fileName` proposed; the path chosen, or "" when the user cancelled.
    // Saving, the chooser has the user confirm replacing a file.
    virtual std::string AskFilePath(FileQuestion question, const std::string& folder,
                                    const std::string& fileName) = 0;
    // Opens a folder or file with the desktop's program for it; false when
    // none could be started.
    virtual bool OpenWithDesktop(const std::string& path) = 0;
    // Tools > Bench instruments: shows the dialog over `dialog`'s logic,
    // modal, and returns when it has ended (dialog.Accepted() says how).
    // False when the view has no such dialog.
    virtual bool RunBenchDialog(BenchDialog& /*dialog*/) { return false; }
    // Tools > Auto-tune: shows the dialog over `dialog`'s logic, modal, and
    // returns when it has ended. False when the view has no such dialog.
    virtual bool RunAutotuneDialog(AutotuneDialog& /*dialog*/) { return false; }
    // File > History…: shows the dialog over `dialog`'s logic, modal, and
    // returns when it has ended. False when the view has no such dialog.
    virtual bool RunHistoryDialog(HistoryDialog& /*dialog*/) { return false; }
    // Asks for the radio's serial in a modal box with a line to type into
    // (a barcode scanner types the label's text and Enter, which accepts):
    // the text as given, or nothing when the user cancelled. A view that
    // cannot ask returns nothing.
    virtual std::optional<std::string> AskRadioSerial(const std::string& /*text*/, const std::string& /*caption*/)
    {
        return std::nullopt;
    }
    // The window's caption: the program's, and while a radio is connected
    // its serial and its block's fingerprint.
    virtual void SetCaption(const std::string& /*caption*/) {}
};

// Notifications the view forwards to the logic, by control id, on the window's
// thread.
class DlgEvents {
public:
    virtual ~DlgEvents() = default;
    virtual void OnClicked(int id) = 0;
    virtual void OnSetFocus(int id) = 0;
    virtual void OnKillFocus(int id) = 0;
    virtual void OnDeltaPos(int id, int delta) = 0;  // an up-down control's proposed change
    virtual void OnSelChange(int id) = 0;
};

}  // namespace trelvik
