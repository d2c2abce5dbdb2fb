#pragma once
// The application shell on Windows: registers the common controls, builds the
// main window (the window logic over its Win32 view), serves it until it is
// closed, and takes everything down in order. Closing the window always ends
// the program.
//
// Options, none of which changes what happens without them:
//   --demo        the simulated radio, in this process, through the serial layer
//   --port COMn   this port instead of the registry lookup
//   --trace       the session's transcript on standard error too (or on the
//                 console of the command prompt it was started from)
//   --help, --version

#include <string>
#include <vector>

namespace trelvik::win32 {

struct AppOptions {
    bool demo = false;
    std::string port;
    bool trace = false;
    bool help = false;
    bool version = false;
    std::string error;  // a bad command line: what is wrong
};

AppOptions ParseAppOptions(const std::vector<std::wstring>& arguments);
std::wstring HelpText();

// The executable's file name without its extension: the caption of message
// boxes that give none.
std::string AppNameFromPath(const std::wstring& path);

// Start-up, the window, shutdown. Returns the process's exit code.
int RunApp();

}  // namespace trelvik::win32
