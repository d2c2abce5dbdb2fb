/*
 * Plays the main window for tests, with control state held in a map filled from the dialog
 * template and menus. The window's logic calls the DlgView methods on the window's thread; the
 * test's actions and most of its reads are carried there by Invoke, so the control state needs no
 * mutex. Message boxes, queued choices and the status history are guarded by boxMutex_ instead,
 * because the test reaches them directly from its own thread. A held box keeps the window's thread
 * serving calls until it is answered or the hold is lifted.
 */
#include "tests/support/RecordingView.h"

#include "ui/ControlIds.h"
#include "ui/DialogTemplate.h"

#include <algorithm>

namespace trelvik::testing {

RecordingView::RecordingView(UiThread& ui) : ui_(ui)
{
    for (const auto& c : DialogControls()) {
        if (c.id < 0) continue;
        Control control;
        control.text = c.text;
        control.enabled = c.enabled;
        control.maxChars = c.maxChars;
        controls_[c.id] = control;
        // Keeps the template's order. Disabled controls are listed too, since PressEnter checks
        // the enabled state when it moves.
        if (c.tabStop && c.visible) tabOrder_.push_back(c.id);
    }
    for (const auto& menu : DialogMenus()) {
        for (const auto& item : menu.items) {
            Control control;
            control.text = item.text;
            control.enabled = item.enabled;
            controls_[item.id] = control;
        }
    }
    focused_ = ids::Start;
}

void RecordingView::CheckMenuItem(int id, bool checked)
{
    At(id).checked = checked;
}

std::string RecordingView::AskFilePath(FileQuestion question, const std::string& folder, const std::string& fileName)
{
    // Recorded before the answer is looked up, so a cancelled chooser still shows in the list. A
    // reading log is noted as "log FOLDER NAME".
    fileQuestions_.push_back(question == FileQuestion::SaveBlock        ? "save " + folder + " " + fileName
                             : question == FileQuestion::SaveReadingLog ? "log " + folder + " " + fileName
                                                                        : "load " + folder);
    if (filePaths_.empty()) return {};
    std::string path = filePaths_.front();
    filePaths_.erase(filePaths_.begin());
    return path;
}

bool RecordingView::RunBenchDialog(BenchDialog& dialog)
{
    if (!benchDialog) return false;
    benchDialog(dialog);
    return true;
}

bool RecordingView::RunAutotuneDialog(AutotuneDialog& dialog)
{
    if (!autotuneDialog) return false;
    autotuneDialog(dialog);
    return true;
}

bool RecordingView::RunHistoryDialog(HistoryDialog& dialog)
{
    if (!historyDialog) return false;
    historyDialog(dialog);
    return true;
}

// A stored nullopt uses up its turn: with answers "A", nullopt, "B", the second prompt is
// cancelled and the third gets "B".
std::optional<std::string> RecordingView::AskRadioSerial(const std::string& text, const std::string& /*caption*/)
{
    serialQuestions_.push_back(text);
    if (serials_.empty()) return std::nullopt;
    std::optional<std::string> answer = serials_.front();
    serials_.erase(serials_.begin());
    return answer;
}

void RecordingView::AnswerSerials(std::vector<std::optional<std::string>> answers)
{
    ui_.Invoke([&] { serials_ = std::move(answers); });
}

// The copy is made on the window's thread, where the list is also written. Invoke waits for it, so
// capturing the local by reference holds.
std::vector<std::string> RecordingView::SerialQuestions()
{
    std::vector<std::string> questions;
    ui_.Invoke([&] { questions = serialQuestions_; });
    return questions;
}

std::string RecordingView::Caption()
{
    std::string caption;
    ui_.Invoke([&] { caption = caption_; });
    return caption;
}

// Starts nothing: the path is noted and success reported.
bool RecordingView::OpenWithDesktop(const std::string& path)
{
    opened_.push_back(path);
    return true;
}

bool RecordingView::Checked(int id)
{
    bool checked = false;
    ui_.Invoke([&] { checked = At(id).checked; });
    return checked;
}

void RecordingView::AnswerFilePaths(std::vector<std::string> paths)
{
    ui_.Invoke([&] { filePaths_ = std::move(paths); });
}

std::vector<std::string> RecordingView::FileQuestions()
{
    std::vector<std::string> questions;
    ui_.Invoke([&] { questions = fileQuestions_; });
    return questions;
}

std::vector<std::string> RecordingView::Opened()
{
    std::vector<std::string> opened;
    ui_.Invoke([&] { opened = opened_; });
    return opened;
}

// An unknown id gets a new default entry: enabled, no text, nothing selected.
RecordingView::Control& RecordingView::At(int id)
{
    return controls_[id];
}

// Cannot add an entry, so an unknown id reads as one shared default control.
const RecordingView::Control& RecordingView::At(int id) const
{
    static const Control none;
    auto it = controls_.find(id);
    return it == controls_.end() ? none : it->second;
}

void RecordingView::SetControlText(int id, const std::string& text)
{
    At(id).text = text;
    if (id == ids::StatusLine) {
        // StatusHistory reads this list from the test's thread without Invoke, hence the lock.
        // Setting the same text twice adds two entries.
        std::lock_guard lock(boxMutex_);
        statusHistory_.push_back(text);
    }
}

std::string RecordingView::ControlText(int id) const
{
    return At(id).text;
}

void RecordingView::EnableControl(int id, bool enable)
{
    At(id).enabled = enable;
}

bool RecordingView::IsControlEnabled(int id) const
{
    return At(id).enabled;
}

// Does not check that the control is enabled; the test's actions do so before calling. focused_
// changes before the events go out, so a handler that moves the focus again starts from the new
// state.
void RecordingView::SetControlFocus(int id)
{
    if (focused_ == id) return;
    const int old = focused_;
    focused_ = id;
    if (events_ != nullptr) {
        if (old != 0) events_->OnKillFocus(old);
        events_->OnSetFocus(id);
    }
}

void RecordingView::SelectListItem(int id, int index)
{
    At(id).selected = index;
}

int RecordingView::SelectedListItem(int id) const
{
    return At(id).selected;
}

void RecordingView::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    int answersBefore = 0;
    bool hold = false;
    {
        std::lock_guard lock(boxMutex_);
        boxes_.push_back({text, caption, icon});
        // Read under the same lock that adds the box, so an answer given after the test sees the
        // box is counted as later. If answers_ is 2 here, the next answer makes it 3 and closes
        // the box.
        answersBefore = answers_;
        hold = holdBoxes_;
    }
    boxCv_.notify_all();
    if (!hold) return;
    // Modal: the window's thread keeps serving calls until the box is closed.
    ui_.ServeUntil([&] {
        std::lock_guard lock(boxMutex_);
        return answers_ > answersBefore || !holdBoxes_;
    });
}

void RecordingView::ShowBusy(bool busy)
{
    // Repeats are dropped, so the recorded changes alternate, starting with true.
    if (busy == busy_) return;
    busy_ = busy;
    busyChanges_.push_back(busy);
}

bool RecordingView::Busy()
{
    bool busy = false;
    ui_.Invoke([&] { busy = busy_; });
    return busy;
}

std::vector<bool> RecordingView::BusyChanges()
{
    std::vector<bool> changes;
    ui_.Invoke([&] { changes = busyChanges_; });
    return changes;
}

// Never waits, even while boxes are held: the answer comes from the queue at once, and the record
// says which choice was taken.
bool RecordingView::AskChoice(const std::string& text, const std::string& caption, MessageIcon icon,
                              const std::string& first, const std::string& second)
{
    bool tookFirst = false;
    {
        std::lock_guard lock(boxMutex_);
        if (!choices_.empty()) {
            tookFirst = choices_.front();
            choices_.erase(choices_.begin());
        }
        boxes_.push_back({text, caption, icon, first, second, tookFirst});
    }
    boxCv_.notify_all();
    return tookFirst;
}

// The default is only recorded; which choice is taken still depends on the queued answers.
bool RecordingView::AskChoiceSecondByDefault(const std::string& text, const std::string& caption, MessageIcon icon,
                                             const std::string& first, const std::string& second)
{
    const bool tookFirst = AskChoice(text, caption, icon, first, second);
    std::lock_guard lock(boxMutex_);
    boxes_.back().secondByDefault = true;
    return tookFirst;
}

// Replaces answers still left over from before rather than adding to them.
void RecordingView::AnswerChoices(std::vector<bool> answers)
{
    std::lock_guard lock(boxMutex_);
    choices_ = std::move(answers);
}

// Returns only after OnClicked has. If the handler itself shows a held box, another thread has to
// answer it.
void RecordingView::Click(int id)
{
    ui_.Invoke([&] {
        // Checked on the window's thread, so calls queued earlier have already had their effect on
        // the enabled state.
        if (!At(id).enabled || events_ == nullptr) return;
        // A menu command leaves the focus where it is.
        if (FindControl(id) != nullptr) SetControlFocus(id);
        events_->OnClicked(id);
    });
}

void RecordingView::FocusOn(int id)
{
    ui_.Invoke([&] {
        if (At(id).enabled) SetControlFocus(id);
    });
}

void RecordingView::Type(int id, const std::string& text)
{
    ui_.Invoke([&] {
        const Control& c = At(id);
        if (!c.enabled) return;
        // Moving the focus first lets the handlers for the field being left run before the new
        // text is stored. The text itself raises no event.
        SetControlFocus(id);
        // The limit counts bytes, and 0 means none. With maxChars 5, "145.500" is stored as
        // "145.5".
        At(id).text = (c.maxChars > 0 && text.size() > static_cast<std::size_t>(c.maxChars))
                          ? text.substr(0, static_cast<std::size_t>(c.maxChars))
                          : text;
    });
}

void RecordingView::Spin(int id, int delta)
{
    // An up-down control takes no focus when clicked.
    ui_.Invoke([&] {
        // The view changes no text itself; any effect of the step is up to OnDeltaPos.
        if (At(id).enabled && events_ != nullptr) events_->OnDeltaPos(id, delta);
    });
}

void RecordingView::PressEnter(int id)
{
    ui_.Invoke([&] {
        bool frequencyField = false;
        for (int f : ids::FrequencyField) frequencyField = frequencyField || f == id;
        if (!frequencyField || focused_ != id) return;
        // Next enabled tab stop after this one, as Tab moves.
        auto it = std::find(tabOrder_.begin(), tabOrder_.end(), id);
        // Wraps round the end: from index 3 of 5 it tries 4, 0, 1, 2 and last 3, the field itself,
        // where the focus then stays.
        for (std::size_t n = 1; n <= tabOrder_.size(); ++n) {
            const std::size_t at = (static_cast<std::size_t>(it - tabOrder_.begin()) + n) % tabOrder_.size();
            if (At(tabOrder_[at]).enabled) {
                SetControlFocus(tabOrder_[at]);
                return;
            }
        }
    });
}

std::string RecordingView::Text(int id)
{
    std::string text;
    ui_.Invoke([&] { text = At(id).text; });
    return text;
}

bool RecordingView::Enabled(int id)
{
    bool enabled = false;
    ui_.Invoke([&] { enabled = At(id).enabled; });
    return enabled;
}

int RecordingView::Focused()
{
    int id = 0;
    ui_.Invoke([&] { id = focused_; });
    return id;
}

int RecordingView::Selected(int id)
{
    int index = 0;
    ui_.Invoke([&] { index = At(id).selected; });
    return index;
}

// Lifting the hold also closes a box already open. The empty call is needed because ServeUntil
// tests its condition again only after serving a call.
void RecordingView::HoldMessageBoxes(bool hold)
{
    {
        std::lock_guard lock(boxMutex_);
        holdBoxes_ = hold;
    }
    if (!hold) ui_.Post([] {});
}

// Counts the boxes recorded since the last clear, those that ask included, so a second box without
// a clear needs count 2. False means the time ran out.
bool RecordingView::WaitForMessageBox(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(boxMutex_);
    return boxCv_.wait_for(lock, timeout, [&] { return boxes_.size() >= count; });
}

// Counts only for a box already open: an earlier answer is part of that box's starting count and
// does not close it. Wait for the box first.
void RecordingView::AnswerMessageBox()
{
    {
        std::lock_guard lock(boxMutex_);
        ++answers_;
    }
    ui_.Post([] {});  // wakes the box's loop
}

std::vector<MessageBoxRecord> RecordingView::MessageBoxes() const
{
    std::lock_guard lock(boxMutex_);
    return boxes_;
}

// Drops the records only; a held box stays open until it is answered.
void RecordingView::ClearMessageBoxes()
{
    std::lock_guard lock(boxMutex_);
    boxes_.clear();
}

// Returns a copy, so the window's thread can go on adding texts while the test looks at it.
std::vector<std::string> RecordingView::StatusHistory() const
{
    std::lock_guard lock(boxMutex_);
    return statusHistory_;
}

void RecordingView::ClearStatusHistory()
{
    std::lock_guard lock(boxMutex_);
    statusHistory_.clear();
}

}  // namespace trelvik::testing
