/*
 * Hands a function to another thread's queue and blocks the caller until it has run, a stop comes
 * before it starts, or a release method ends the wait. The queued runnable and the caller share
 * one Call, while waiting_ holds only weak pointers through which the release methods find it.
 * mutex_ guards that list; each Call has its own lock for its flags.
 */
#include "ui/WaitedCalls.h"

#include "ui/StopWait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace trelvik {

struct WaitedCalls::Call {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool started = false;
    bool finished = false;
    bool ran = false;
    bool abandoned = false;
};

bool WaitedCalls::Invoke(const std::function<void()>& fn, const std::stop_token& stop,
                         const std::function<bool(std::function<void()>)>& queue)
{
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(mutex_);
        std::erase_if(waiting_, [](const std::weak_ptr<Call>& w) { return w.expired(); });
        waiting_.push_back(call);
    }
    // `fn` runs only while the caller still waits, which `started` under the
    // call's lock guarantees.
    const bool queued = queue([call, &fn] {
        {
            std::lock_guard lock(call->mutex);
            if (call->abandoned) return;
            call->started = true;
        }
        // Runs outside the call's lock, so ReleaseStarted can still take that lock while `fn` is
        // stuck.
        fn();
        std::lock_guard lock(call->mutex);
        call->ran = true;
        call->finished = true;
        call->cv.notify_all();
    });
    if (!queued) return false;

    std::unique_lock lock(call->mutex);
    WaitUntilOrStopped(call->cv, lock, stop, [&] { return call->finished; });
    // `finished` without `ran` means a release method ended the wait, so the result is false.
    if (call->finished) return call->ran;
    if (!call->started) {
        call->abandoned = true;
        return false;
    }
    // Already running on the window's thread: it must finish before the
    // caller's frame (which `fn` may use) goes away, stop or no stop.
    call->cv.wait(lock, [&] { return call->finished; });
    return call->ran;
}

// Takes strong pointers under mutex_, so the release methods can lock each call without holding
// the list's lock.
std::vector<std::shared_ptr<WaitedCalls::Call>> WaitedCalls::Waiting()
{
    std::vector<std::shared_ptr<Call>> calls;
    std::lock_guard lock(mutex_);
    for (auto& weak : waiting_) {
        if (auto call = weak.lock()) calls.push_back(std::move(call));
    }
    return calls;
}

void WaitedCalls::ReleaseUnstarted()
{
    for (auto& call : Waiting()) {
        std::lock_guard lock(call->mutex);
        if (!call->started) {
            call->abandoned = true;
            call->finished = true;
            call->cv.notify_all();
        }
    }
}

void WaitedCalls::ReleaseStarted()
{
    for (auto& call : Waiting()) {
        std::lock_guard lock(call->mutex);
        if (call->started && !call->finished) {
            call->finished = true;
            call->cv.notify_all();
        }
    }
}

}  // namespace trelvik
