#include "app/QtUiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace trelvik {

struct QtUiThread::Call {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool started = false;
    bool finished = false;
    bool ran = false;
    bool abandoned = false;
};

QtUiThread::QtUiThread() : guiThread_(std::this_thread::get_id()) {}

QtUiThread::~QtUiThread()
{
    std::vector<std::shared_ptr<Call>> left;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.clear();
        for (auto& weak : waiting_) {
            if (auto call = weak.lock()) left.push_back(std::move(call));
        }
        waiting_.clear();
    }
    // The queued calls are gone; release whoever still waits.
    for (auto& call : left) {
        std::lock_guard lock(call->mutex);
        if (!call->started) {
            call->abandoned = true;
            call->finished = true;
            call->cv.notify_all();
        }
    }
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
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(mutex_);
        std::erase_if(waiting_, [](const std::weak_ptr<Call>& w) { return w.expired(); });
        waiting_.push_back(call);
    }
    // `fn` may refer to the caller's frame: it runs only while the caller
    // still waits, which `started` under the call's lock guarantees.
    const bool queued = Queue([call, &fn] {
        {
            std::lock_guard lock(call->mutex);
            if (call->abandoned) return;
            call->started = true;
        }
        fn();
        std::lock_guard lock(call->mutex);
        call->ran = true;
        call->finished = true;
        call->cv.notify_all();
    });
    if (!queued) return false;

    std::unique_lock lock(call->mutex);
    call->cv.wait(lock, stop, [&] { return call->finished; });
    if (call->finished) return call->ran;
    if (!call->started) {
        call->abandoned = true;
        return false;
    }
    // Already running on the GUI thread: it must finish before the caller's
    // frame (which `fn` may use) goes away.
    call->cv.wait(lock, [&] { return call->finished; });
    return call->ran;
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
    std::vector<std::shared_ptr<Call>> waiting;
    {
        std::lock_guard lock(mutex_);
        takenOver_ = true;
        for (auto& weak : waiting_) {
            if (auto call = weak.lock()) waiting.push_back(std::move(call));
        }
    }
    // A call that started under exit() never returns: the frames it runs in
    // are left for good, so its caller may go on without it.
    for (auto& call : waiting) {
        std::lock_guard lock(call->mutex);
        if (call->started && !call->finished) {
            call->finished = true;
            call->cv.notify_all();
        }
    }
}

}  // namespace trelvik
