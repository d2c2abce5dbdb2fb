/*
 * Declares a UiThread that tests can use without a real window: calls from other threads are
 * queued for its single thread, and calls made on that thread run directly.
 */
#pragma once
// A stand-in for the window's thread: one thread serving a queue of calls.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ui/UiThread.h"

namespace trelvik::testing {

class QueueUiThread : public UiThread {
public:
    QueueUiThread();
    ~QueueUiThread() override;

    bool IsCurrent() const override;
    bool Invoke(std::function<void()> fn, std::stop_token stop = {}) override;
    void Post(std::function<void()> fn) override;
    void ServeUntil(const std::function<bool()>& done) override;

private:
    struct Task;
    // Takes the front task; called with mutex_ held, and returns with it held.
    void RunOne(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Task>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace trelvik::testing
