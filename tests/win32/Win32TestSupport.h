#pragma once
// Shared pieces of the Win32 view's tests: a recording DlgEvents, the window
// on the test's own thread, and ways to find and answer a message box.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui/DialogTemplate.h"
#include "ui/DlgView.h"
#include "win32/Win32QuorbelDialog.h"
#include "win32/Win32UiThread.h"

namespace trelvik::win32::testing {

// Under Wine without an X display no window can be made: such a run is
// skipped, not failed (./dev test always gives it a virtual display).
bool NoDisplay();

#define TRELVIK_SKIP_WITHOUT_DISPLAY() \
    if (::trelvik::win32::testing::NoDisplay()) GTEST_SKIP() << "no display for Wine (run under xvfb-run)"

// Records every notification as a short text: "click 1000", "set 1061",
// "kill 1061", "delta 1060 1", "sel 1383". Can run a hook on each.
class RecordingEvents : public DlgEvents {
public:
    void OnClicked(int id) override { Record("click " + std::to_string(id)); }
    void OnSetFocus(int id) override { Record("set " + std::to_string(id)); }
    void OnKillFocus(int id) override { Record("kill " + std::to_string(id)); }
    void OnDeltaPos(int id, int delta) override { Record("delta " + std::to_string(id) + " " + std::to_string(delta)); }
    void OnSelChange(int id) override { Record("sel " + std::to_string(id)); }

    std::vector<std::string> seen;
    std::function<void(const std::string&)> onEvent;

private:
    void Record(const std::string& event)
    {
        seen.push_back(event);
        if (onEvent) onEvent(event);
    }
};

// The window shown (and brought to the front, so it can take the focus) on
// the test's thread, which serves it with Serve().
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves the window's thread until nothing is left in its queue.
    void Serve();
    // Posts a key to a control, as the keyboard would, and serves it.
    void PressKey(int id, WPARAM key, bool shift = false);
    HWND Ctl(int id) const { return dialog->Control(id); }
    int FocusedId() const { return GetDlgCtrlID(GetFocus()); }

    std::unique_ptr<Win32UiThread> ui;
    std::unique_ptr<Win32QuorbelDialog> dialog;
    RecordingEvents events;
};

struct BoxSeen {
    std::wstring caption;
    std::wstring text;
    HICON icon = nullptr;
    std::wstring yesButton;  // the texts of a yes/no box's buttons
    std::wstring noButton;
};

// A dialog built from `controls`: a child window per control in the table's
// order with its id, inside the dialog, every text whole in its control.
// Returns how many texts were measured.
int ExpectBuiltFromTemplate(HWND dialog, std::span<const ControlTemplate> controls);

// From another thread: waits up to `timeoutMs` for a message box owned by
// `owner`, records it and presses `button` (IDOK, IDYES, IDNO). False when
// none came.
bool AnswerBox(HWND owner, BoxSeen& seen, DWORD timeoutMs = 5000, WPARAM button = IDOK);

}  // namespace trelvik::win32::testing
