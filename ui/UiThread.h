#pragma once
// The window's thread, as the logic sees it: other threads carry calls to it
// and wait until they have run, as cross-thread window calls do. The Qt view
// implements it on the GUI thread; tests use a queue served by one thread.

#include <functional>
#include <stop_token>

namespace trelvik {

class UiThread {
public:
    virtual ~UiThread() = default;

    virtual bool IsCurrent() const = 0;

    // Runs `fn` on the window's thread and returns once it has run; runs it
    // inline when called there. Returns false without running `fn` when `stop`
    // is requested before `fn` has started.
    virtual bool Invoke(std::function<void()> fn, std::stop_token stop = {}) = 0;

    // Queues `fn` for the window's thread and returns at once.
    virtual void Post(std::function<void()> fn) = 0;

    // On the window's thread: keeps serving calls until `done` returns true.
    // `done` is checked after every call served; a Post from another thread
    // wakes the loop.
    virtual void ServeUntil(const std::function<bool()>& done) = 0;
};

}  // namespace trelvik
