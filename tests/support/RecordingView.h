#pragma once
// A headless view of the main window: it keeps every control's state from the
// window's template, records what the logic does to it, and lets a test press
// buttons, move the focus, step spins and answer message boxes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/DlgView.h"
#include "ui/UiThread.h"

namespace trelvik::testing {

struct MessageBoxRecord {
    std::string text;
    std::string caption;
    MessageIcon icon;
    // For a box that asks: its two choices and the one taken.
    std::string first = {};
    std::string second = {};
    bool tookFirst = false;
    bool secondByDefault = false;  // Enter would pick the second choice
};

class RecordingView : public DlgView {
public:
    explicit RecordingView(UiThread& ui);

    void Attach(DlgEvents* events) { events_ = events; }

    // DlgView (window's thread)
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
    // Runs `benchDialog` (set by the test) on the window's thread in place
    // of the dialog; none set: the view has no such dialog.
    bool RunBenchDialog(BenchDialog& dialog) override;
    std::function<void(BenchDialog&)> benchDialog;
    // The same for Tools > Auto-tune.
    bool RunAutotuneDialog(AutotuneDialog& dialog) override;
    std::function<void(AutotuneDialog&)> autotuneDialog;
    // The same for File > History.
    bool RunHistoryDialog(HistoryDialog& dialog) override;
    std::function<void(HistoryDialog&)> historyDialog;
    // The serial prompt: answered from AnswerSerials, in order (nothing
    // left, or nullopt: cancelled).
    std::optional<std::string> AskRadioSerial(const std::string& text, const std::string& caption) override;
    void SetCaption(const std::string& caption) override { caption_ = caption; }

    // ---- the test's side (any thread but the window's) ----
    // A user's action, carried to the window's thread; ignored on a disabled
    // control. Click also picks a menu command by its id.
    void Click(int id);
    void FocusOn(int id);
    void Type(int id, const std::string& text);  // replaces the text, as typing would
    void Spin(int id, int delta);
    void PressEnter(int id);  // Enter in a frequency field acts as Tab

    // Reads, carried to the window's thread.
    std::string Text(int id);
    bool Enabled(int id);
    int Focused();
    int Selected(int id);

    // Message boxes: by default each one is closed at once. Hold them to have
    // the caller wait until the test answers.
    void HoldMessageBoxes(bool hold);
    bool WaitForMessageBox(std::size_t count, std::chrono::milliseconds timeout);
    void AnswerMessageBox();
    std::vector<MessageBoxRecord> MessageBoxes() const;
    void ClearMessageBoxes();
    // The answers to the next boxes that ask, in order: true takes the first
    // choice. With none left, the second is taken.
    void AnswerChoices(std::vector<bool> answers);

    // The menu bar: a check item's mark; the paths the next file choosers
    // return, in order ("" or none left: cancelled); the questions asked so
    // far ("save FOLDER NAME", "load FOLDER"); what was opened on the desktop.
    bool Checked(int id);
    void AnswerFilePaths(std::vector<std::string> paths);
    std::vector<std::string> FileQuestions();
    std::vector<std::string> Opened();

    // The answers to the next serial prompts; the prompts' texts so far;
    // the window's caption now.
    void AnswerSerials(std::vector<std::optional<std::string>> answers);
    std::vector<std::string> SerialQuestions();
    std::string Caption();

    // Is the window showing busy now; every change of it so far, in order.
    bool Busy();
    std::vector<bool> BusyChanges();

    // The order of status texts set so far.
    std::vector<std::string> StatusHistory() const;
    void ClearStatusHistory();

private:
    struct Control {
        std::string text;
        bool enabled = true;
        int selected = -1;
        int maxChars = 0;
        bool checked = false;
    };
    Control& At(int id);
    const Control& At(int id) const;

    UiThread& ui_;
    DlgEvents* events_ = nullptr;
    std::map<int, Control> controls_;
    int focused_ = 0;
    std::vector<int> tabOrder_;

    mutable std::mutex boxMutex_;
    std::condition_variable boxCv_;
    std::vector<MessageBoxRecord> boxes_;
    std::vector<std::string> statusHistory_;
    bool holdBoxes_ = false;
    bool busy_ = false;
    std::vector<bool> busyChanges_;
    std::vector<bool> choices_;
    int answers_ = 0;
    std::vector<std::string> filePaths_;
    std::vector<std::string> fileQuestions_;
    std::vector<std::string> opened_;
    std::vector<std::optional<std::string>> serials_;
    std::vector<std::string> serialQuestions_;
    std::string caption_;
};

}  // namespace trelvik::testing
