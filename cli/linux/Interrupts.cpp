// The signals that stop trelvik-cli, taken by one thread of their own with
// sigwait: they are blocked in every thread, so no handler interrupts a
// system call of the serial code and anything may be done when one comes.

#include "cli/Interrupts.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace trelvik::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> taken{false};  // a first signal came
std::mutex lock;  // the state below
Interruption first;
std::function<void()> action;
std::string lastOut;
std::string lastErr;

sigset_t SignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kSignals) sigaddset(&set, s);
    return set;
}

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

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

Interruption Describe(int signal)
{
    switch (signal) {
    case SIGINT: return {130, "SIGINT"};
    case SIGTERM: return {143, "SIGTERM"};
    default: return {129, "SIGHUP"};
    }
}

// Ends the process by `signal` with its default action, so the parent sees
// the signal that ended it.
[[noreturn]] void EndBySignal(int signal)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    _exit(128 + signal);
}

[[noreturn]] void TakeSignalsForever()
{
    const sigset_t set = SignalSet();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (!taken.exchange(true)) {
            std::lock_guard guard(lock);
            first = Describe(signal);
            if (action) action();
            continue;
        }
        // A second one: at once, with the last words the command left (none
        // while they are being changed, rather than wait).
        std::string out;
        std::string err;
        if (TryLockFor(lock, std::chrono::milliseconds(100))) {
            out = lastOut;
            err = lastErr;
            lock.unlock();
        }
        WriteAll(STDOUT_FILENO, out);
        WriteAll(STDERR_FILENO, "trelvik-cli: ended at once by a second signal (" + Describe(signal).name + ")." +
                                    (err.empty() ? "" : " " + err) + "\n");
        EndBySignal(signal);
    }
}

}  // namespace

void TakeInterrupts()
{
    // A reader that went away (trelvik-cli ... | head) must not end the
    // program in the middle of a job: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = SignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(TakeSignalsForever).detach();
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

void InterruptHandled() {}

}  // namespace trelvik::cli
