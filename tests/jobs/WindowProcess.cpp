// trelvik-window: one headless window in a process of its own, for tests in
// which two windows (two processes) meet at one radio. It drives the real
// window logic and serial code; the test plays the user through stdin.
//
//   trelvik-window --port PATH --lock-dir DIR
//
// Prints "ready <pid>", then for each command read from stdin ("start",
// "ptt", "write") clicks that button, waits for the job to end and prints a
// line "box<TAB>caption<TAB>text" per message box shown (CR and LF in the text
// as \r and \n), "status<TAB>text" and "done". "close" (or the end of stdin)
// closes the window and ends the process. Every box's text also goes to
// standard error, as the program's window does it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "model/ParameterImage.h"
#include "serial/linux/PlatformHooks.h"
#include "tests/support/HeadlessWindow.h"
#include "tests/support/QueueUiThread.h"
#include "tests/support/RecordingView.h"
#include "ui/CQuorbelDlg.h"

namespace {

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace trelvik;
    using namespace trelvik::testing;

    CQuorbelDlg::Settings settings;
    settings.appName = "trelvik-window";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            settings.port.fixedPath = argv[i + 1];
        } else if (option == "--lock-dir") {
            settings.port.lockRadio = true;
            settings.port.platform = std::make_shared<PlatformHooks>(PlatformHooks{.locks = LockDirs{argv[i + 1], {}}});
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }

    QueueUiThread ui;
    RecordingView view{ui};
    ParameterImage image;
    std::unique_ptr<CQuorbelDlg> dlg = OpenHeadlessWindow(ui, view, image, settings);
    std::cout << "ready " << ::getpid() << std::endl;

    const std::map<std::string, int> buttons = {
        {"start", ids::Start}, {"ptt", ids::PttToggle}, {"write", ids::Write}};
    std::string command;
    while (std::getline(std::cin, command) && command != "close") {
        const auto button = buttons.find(command);
        if (button == buttons.end()) {
            std::cout << "unknown " << command << std::endl;
            continue;
        }
        view.ClearMessageBoxes();
        view.Click(button->second);
        if (!dlg->WaitUntilIdle(std::chrono::seconds(30))) {
            std::cout << "hung" << std::endl;
            return 1;
        }
        ui.Invoke([] {});
        for (const MessageBoxRecord& box : view.MessageBoxes()) {
            std::cout << "box\t" << box.caption << "\t" << Escaped(box.text) << "\n";
        }
        std::cout << "status\t" << view.Text(ids::StatusLine) << "\ndone" << std::endl;
    }
    CloseHeadlessWindow(ui, view, dlg);
    return 0;
}
