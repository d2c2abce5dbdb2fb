// The interruptions' state and what the command line asks of it, the same
// on every platform; the platform's half takes the signals or console events.

#include "cli/Interrupts.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "cli/InterruptState.h"

namespace trelvik::cli {
namespace {

std::atomic<bool> taken{false};  // a first interruption came
std::mutex lock;  // the state below
Interruption first;
std::function<void()> action;
std::string lastOut;
std::string lastErr;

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

}  // namespace

bool NoteFirstInterruption(const Interruption& what)
{
    if (taken.exchange(true)) return false;
    std::lock_guard guard(lock);
    first = what;
    if (action) action();
    return true;
}

void LastWords(std::string& forStandardOutput, std::string& forStandardError)
{
    if (!TryLockFor(lock, std::chrono::milliseconds(100))) return;
    forStandardOutput = lastOut;
    forStandardError = lastErr;
    lock.unlock();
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

void ForgetInterruption()
{
    std::lock_guard guard(lock);
    first = {};
    taken.store(false);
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

}  // namespace trelvik::cli
