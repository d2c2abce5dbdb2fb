// The console's events that stop trelvik-cli.exe: Ctrl+C, Ctrl+Break and the
// console window closing (or the user logging off, the system shutting
// down). Windows runs the handler on a thread of its own for each event.

#include "cli/Interrupts.h"
#include "cli/InterruptState.h"

#include <windows.h>

#include <string>

namespace trelvik::cli {
namespace {

HANDLE handled = nullptr;  // set by InterruptHandled

void WriteAll(DWORD which, const std::string& text)
{
    const HANDLE handle = ::GetStdHandle(which);
    DWORD written = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && !text.empty()) {
        ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

Interruption Describe(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return {130, "Ctrl+C"};
    case CTRL_BREAK_EVENT: return {143, "Ctrl+Break"};
    case CTRL_CLOSE_EVENT: return {143, "the console closing"};
    default: return {143, "the session ending"};
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (NoteFirstInterruption(Describe(event))) {
        // Once this returns for a closing console, Windows ends the process:
        // wait for the command to leave the radio as it must, within the
        // few seconds Windows grants.
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && handled != nullptr) {
            ::WaitForSingleObject(handled, 4500);
        }
        return TRUE;
    }
    std::string out;
    std::string err;
    LastWords(out, err);
    WriteAll(STD_OUTPUT_HANDLE, out);
    WriteAll(STD_ERROR_HANDLE, "trelvik-cli: ended at once by a second interruption (" + Describe(event).name + ")." +
                                   (err.empty() ? "" : " " + err) + "\n");
    ::ExitProcess(static_cast<UINT>(Describe(event).status));
}

}  // namespace

void TakeInterrupts()
{
    handled = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InterruptHandled()
{
    if (handled != nullptr) ::SetEvent(handled);
}

}  // namespace trelvik::cli
