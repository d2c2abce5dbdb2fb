#pragma once
// The application shell: prepares Qt, builds the main window (the window
// logic over its Qt view), runs it modally, and takes everything down in
// order once it has closed. Closing the window always ends the program.
//
// Options, none of which changes what happens without them:
//   --demo              the simulated radio, in this process, on a pty
//   --port PATH         this serial device instead of the USB lookup
//   --trace             the session's transcript on standard error too
//   --walkthrough DIR   with --demo: a scripted run through the real widgets
//   --help, --version   answered on standard output, without a display

#include <string>

namespace trelvik {

class CQuorbelApp {
public:
    CQuorbelApp(int& argc, char** argv);

    // Start-up, the modal window, shutdown. Returns the process's exit code.
    int Run();

    // The executable's file name without its extension: the caption of
    // message boxes that give none.
    static std::string NameFromArgv0(const char* argv0);

private:
    int& argc_;
    char** argv_;
};

}  // namespace trelvik
