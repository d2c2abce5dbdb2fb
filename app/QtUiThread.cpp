#include "app/QtUiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace trelvik {

QtUiThread::QtUiThread() : guiThread_(std::this_thread::get_id()) {}

QtUiThread::~QtUiThread()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.clear();
    }
    // The queued calls are gone; release whoever still waits.
    calls_.ReleaseUnstarted();
}

bool QtUiThread::IsCurrent() const
{
    return std::this_thread::get_id() == guiThread_;
}

bool QtUiThread::Queue(std::function<void()> run)
{
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.push_back(std::move(run));
    if (takenOver_) {
        queued_.notify_all();
    } else {
        // Held while posting, so the destructor cannot take receiver_ away in
        // between; postEvent only queues and never runs anything here.
        QMetaObject::invokeMethod(&receiver_, [this] { RunNext(); }, Qt::QueuedConnection);
    }
    return true;
}

void QtUiThread::RunNext()
{
    std::function<void()> run;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;  // served by ServeUntil after a take-over
        run = std::move(pending_.front());
        pending_.pop_front();
    }
    run();
}

bool QtUiThread::Invoke(std::function<void()> fn, std::stop_token stop)
{
    if (IsCurrent()) {
        fn();
        return true;
    }
    return calls_.Invoke(fn, stop, [this](std::function<void()> run) { return Queue(std::move(run)); });
}

void QtUiThread::Post(std::function<void()> fn)
{
    Queue(std::move(fn));
}

void QtUiThread::ServeUntil(const std::function<bool()>& done)
{
    bool takenOver = false;
    {
        std::lock_guard lock(mutex_);
        takenOver = takenOver_;
    }
    if (takenOver) {
        while (!done()) {
            std::function<void()> run;
            {
                std::unique_lock lock(mutex_);
                // A late wake-up, in case `done` turns true without a call.
                queued_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !pending_.empty(); });
                if (pending_.empty()) continue;
                run = std::move(pending_.front());
                pending_.pop_front();
            }
            run();
        }
        return;
    }
    // A late wake-up, in case `done` turns true without a call being queued.
    QTimer wake;
    wake.start(100);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void QtUiThread::TakeOver()
{
    {
        std::lock_guard lock(mutex_);
        takenOver_ = true;
    }
    // A call that started under exit() never returns: the frames it runs in
    // are left for good, so its caller may go on without it.
    calls_.ReleaseStarted();
}

}  // namespace trelvik
