// The console's events that stop trelvik-cli.exe: Ctrl+C, Ctrl+Break and the
// console window closing (or the user logging off, the system shutting
// down). Windows runs the handler on a thread of its own for each event.

#include "cli/Interrupts.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace trelvik::cli {
namespace {

std::atomic<bool> taken{false};
std::mutex lock;  // the state below
Interruption first;
std::function<void()> action;
std::string lastOut;
std::string lastErr;
HANDLE handled = nullptr;  // set by InterruptHandled

// A plain mutex tried for a while (no timed mutex: its timed lock is one
// ThreadSanitizer does not see).
bool TryLockFor(std::mutex& mutex, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!mutex.try_lock()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
    if (!taken.exchange(true)) {
        {
            std::lock_guard guard(lock);
            first = Describe(event);
            if (action) action();
        }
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
    if (TryLockFor(lock, std::chrono::milliseconds(100))) {
        out = lastOut;
        err = lastErr;
        lock.unlock();
    }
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

void OnInterrupt(std::function<void()> newAction)
{
    std::lock_guard guard(lock);
    action = std::move(newAction);
    if (first && action) action();
}

Interruption Interrupted()
{
    std::lock_guard guard(lock);
    return first;
}

void SetLastWords(std::string forStandardOutput, std::string forStandardError)
{
    std::lock_guard guard(lock);
    lastOut = std::move(forStandardOutput);
    lastErr = std::move(forStandardError);
}

void TakeLastWords()
{
    std::lock_guard guard(lock);
    lastOut.clear();
}

void InterruptHandled()
{
    if (handled != nullptr) ::SetEvent(handled);
}

}  // namespace trelvik::cli
