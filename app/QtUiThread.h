#pragma once
// The window's thread for the logic, on Qt: the GUI thread. Calls from other
// threads wait in a queue of their own; each one queued posts an event to a
// QObject that lives on the GUI thread, and that event runs the next call,
// from whatever event loop the GUI thread is in (the dialog's, a message
// box's, ServeUntil's).
//
// When the program is ending inside exit() (the toolkit calls it when the
// display connection breaks), the event loops never run again: TakeOver
// makes ServeUntil serve the queue itself, without Qt, so the window logic
// can still finish its last job on the way out.

#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ui/UiThread.h"
#include "ui/WaitedCalls.h"

namespace trelvik {

class QtUiThread final : public UiThread {
public:
    // Construct on the GUI thread, after the QApplication.
    QtUiThread();
    // Calls still waiting to be served are dropped; their Invoke returns false.
    ~QtUiThread() override;
    QtUiThread(const QtUiThread&) = delete;
    QtUiThread& operator=(const QtUiThread&) = delete;

    bool IsCurrent() const override;
    bool Invoke(std::function<void()> fn, std::stop_token stop = {}) override;
    void Post(std::function<void()> fn) override;
    void ServeUntil(const std::function<bool()>& done) override;

    // On the GUI thread, once it has left Qt's event loops for good (from an
    // atexit handler): ServeUntil serves the queue without Qt from now on. A
    // call that had started on the GUI thread and was left there unfinished
    // releases its caller, as a call that never ran.
    void TakeOver();

private:
    // Queues `run` for the GUI thread unless the object is going away.
    bool Queue(std::function<void()> run);
    // Runs the oldest queued call, if any (GUI thread).
    void RunNext();

    QObject receiver_;
    const std::thread::id guiThread_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> pending_;
    bool closed_ = false;
    bool takenOver_ = false;
    WaitedCalls calls_;
};

}  // namespace trelvik
