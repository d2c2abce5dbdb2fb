#include "app/ShutdownGuard.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/QtUiThread.h"
#include "app/QuorbelDialog.h"
#include "serial/CSerialPort.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the signal thread, read on the window's thread.
int signalPipe[2] = {-1, -1};
std::atomic<int> firstSignal{0};
std::string programName = "trelvik";

// What the atexit handler needs; set while the window logic lives.
struct ExitParts {
    QtUiThread* ui;
    QuorbelDialog* window;
    CQuorbelDlg* logic;
    std::thread::id windowThread;
};
std::atomic<ExitParts*> exitParts{nullptr};

sigset_t SignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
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

// One line or more for standard error: "\r\n" of the system's texts is a
// line break there.
std::string ForStandardError(const std::string& text)
{
    std::string out = programName + ": ";
    for (char c : text) {
        if (c != '\r') out += c;
    }
    out += '\n';
    return out;
}

[[noreturn]] void TakeSignalsForever()
{
    const sigset_t set = SignalSet();
    while (true) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        int expected = 0;
        if (firstSignal.compare_exchange_strong(expected, signal)) {
            // The window's thread closes the window, as its close button does.
            const char byte = 1;
            while (::write(signalPipe[1], &byte, 1) < 0 && errno == EINTR) {
            }
            continue;
        }
        // A second signal while the close is under way: at once.
        WriteAll(STDERR_FILENO,
                 ForStandardError(std::string("ended at once by a second signal (") + strsignal(signal) + "). " +
                                  "If the test transmitter was on, the radio may still be transmitting. "
                                  "To stop it, switch the radio off."));
        ShutdownGuard::EndBySignal(signal);
    }
}

// Runs inside exit(). Only on the window's thread: there exit() has left
// Qt's event processing for good, and the logic's calls into the window's
// thread are served here instead.
void SwitchOffAtExit()
{
    ExitParts* parts = exitParts.exchange(nullptr);
    if (parts == nullptr || std::this_thread::get_id() != parts->windowThread) return;
    parts->ui->TakeOver();
    parts->window->SetDisplayGone();
    if (!parts->logic->CloseForExit()) ShutdownGuard::SayTransmitterMayBeOn();
    // exit() destroys no window and no port: their lock on the radio goes
    // here, or the next window would find it stale.
    CSerialPort::ReleaseRadioLocks();
}

}  // namespace

void ShutdownGuard::TakeSignals(std::string appName)
{
    programName = std::move(appName);
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // A write to a display connection that has gone must not end the
    // program before the transmitter is off: Qt sees the error instead.
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = SignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(TakeSignalsForever).detach();
}

ShutdownGuard::ShutdownGuard(QtUiThread& ui, QuorbelDialog& window, CQuorbelDlg& logic) : window_(window)
{
    static ExitParts parts;
    parts = {&ui, &window, &logic, std::this_thread::get_id()};
    exitParts = &parts;
    // Registered once Qt is up, so the handler runs before the destructors of
    // what Qt has built so far; it uses none of it.
    static const bool registered = std::atexit(SwitchOffAtExit) == 0;
    (void)registered;
    if (signalPipe[0] >= 0) {
        // A signal taken before this point waits in the pipe.
        notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &ShutdownGuard::OnSignal);
    }
}

ShutdownGuard::~ShutdownGuard()
{
    exitParts = nullptr;
}

int ShutdownGuard::EndingSignal()
{
    return firstSignal.load();
}

void ShutdownGuard::SayTransmitterMayBeOn()
{
    WriteAll(STDERR_FILENO, ForStandardError(text::MayStillTransmit));
}

void ShutdownGuard::EndBySignal(int signal)
{
    // Called once the window is down, or at once by a second signal, which
    // leaves the port standing: its lock on the radio goes all the same.
    CSerialPort::ReleaseRadioLocks();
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

void ShutdownGuard::OnSignal()
{
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    window_.CloseUnattended();
}

}  // namespace trelvik
