// The signals that stop trelvik-cli, taken by one thread of their own with
// sigwait: they are blocked in every thread, so no handler interrupts a
// system call of the serial code and anything may be done when one comes.

#include "cli/Interrupts.h"
#include "cli/InterruptState.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace trelvik::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t SignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kSignals) sigaddset(&set, s);
    return set;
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
        if (NoteFirstInterruption(Describe(signal))) continue;
        // A second one: at once, with the last words the command left.
        std::string out;
        std::string err;
        LastWords(out, err);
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

void InterruptHandled() {}

}  // namespace trelvik::cli
