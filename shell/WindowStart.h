#pragma once
// What the Qt and the Win32 programs set up alike before their window opens:
// where the window keeps its files (a simulated radio's blocks apart from
// the real radios' backups), the radio's port and the claim on it, or, with
// --demo, the simulated radio the window runs on and the link to it. How
// they leave is the window logic's: CQuorbelDlg::OnClose and CloseForExit
// switch the transmitter off on every way out.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/SimRadio.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

struct WindowOptions {
    std::string appName = "trelvik";
    bool demo = false;       // on the simulated radio
    std::string port;        // the radio's port, given; empty: looked up
    std::FILE* trace = nullptr;  // --trace: where the transcript is echoed
    // The program's own folder: the shipped instrument profiles are found
    // from it. Empty: the running program's own.
    std::filesystem::path programFolder = {};
};

struct WindowStart {
    CQuorbelDlg::Settings settings;
    // With --demo, the simulated radio, started: it must outlive the window.
    std::unique_ptr<sim::SimRadio> radio;
    // With --demo, the simulated bench that measures it, where there is one;
    // declared after the radio, so it goes first.
    std::shared_ptr<void> bench;
    // What the demo goes without, to say once (empty: nothing).
    std::string note;
    // Not empty when the window cannot start: what to tell the user.
    std::string error;
};

WindowStart PrepareWindow(const WindowOptions& options);

}  // namespace trelvik
