#pragma once
// A manual-reset event: once Set, every wait returns at once until Reset.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace trelvik {

class ManualResetEvent {
public:
    void Set()
    {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_all();
    }

    void Reset()
    {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    bool IsSet() const
    {
        std::lock_guard lock(mutex_);
        return signalled_;
    }

    void Wait()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return signalled_; });
    }

    // True when the event was signalled, false on time-out.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_until(lock, deadline, [this] { return signalled_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace trelvik
