#pragma once
// Every way out of the program switches the radio's test transmitter off
// first, the same way the window's close button does:
//
//  - SIGTERM, SIGHUP and SIGINT are blocked in every thread and taken by one
//    thread of their own with sigwait, so no signal handler runs and no
//    system call of the serial code is interrupted. The first one closes the
//    window unattended (no box; what a box would say goes to standard
//    error); a second one, while that close is still under way, ends the
//    program at once.
//  - exit() called on the window's thread from anywhere (Qt's X11 platform
//    calls it from inside its event processing when the display connection
//    breaks): an atexit handler takes the window's thread over from Qt and
//    finishes the close without the display.
//  - the event loops ending without the window's close (QCoreApplication::
//    exit): the shell closes the window logic itself after the loop.

#include <QObject>

#include <string>

class QSocketNotifier;

namespace trelvik {

class CQuorbelDlg;
class QtUiThread;
class QuorbelDialog;

class ShutdownGuard : public QObject {
    Q_OBJECT
public:
    // Blocks the three signals and starts the thread that takes them. Call
    // before any other thread is started, so every thread inherits the mask.
    static void TakeSignals(std::string appName);

    // From here on a signal closes `window`, and an exit() on the window's
    // thread switches the transmitter off through `logic`. Construct after
    // the QApplication, on the window's thread.
    ShutdownGuard(QtUiThread& ui, QuorbelDialog& window, CQuorbelDlg& logic);
    // Disarms the atexit handler: the logic is about to go away.
    ~ShutdownGuard() override;

    // The first signal taken, or 0.
    static int EndingSignal();

    // Writes the unconfirmed switch-off's words to standard error.
    static void SayTransmitterMayBeOn();

    // Ends the process by `signal` with its default action, as if it had
    // not been caught: the parent sees the signal that ended the program.
    [[noreturn]] static void EndBySignal(int signal);

private:
    void OnSignal();

    QuorbelDialog& window_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace trelvik
