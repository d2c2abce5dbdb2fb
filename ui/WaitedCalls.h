#pragma once
// The calls other threads carry to the window's thread and wait for: the part
// of UiThread::Invoke that does not depend on how a view's thread takes its
// calls. The view hands the runnable made here to its own queue (an event, a
// window message); the caller waits here until it has run.

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace trelvik {

class WaitedCalls {
public:
    // `queue` hands a runnable to the window's thread and says whether it took
    // it; nothing runs when it refuses. Runs `fn` there through it and
    // returns once it has run (true), or once `stop` was requested before it
    // started (false). `fn` may refer to the caller's frame: it never starts
    // once the caller has stopped waiting, and a started call is always
    // waited for.
    bool Invoke(const std::function<void()>& fn, const std::stop_token& stop,
                const std::function<bool(std::function<void()>)>& queue);

    // The window's thread serves no more calls (call it once the queue takes
    // no more): callers of the calls not yet started return false.
    void ReleaseUnstarted();
    // Started calls will never finish (the program is ending inside them, and
    // their frames are left for good): their callers return.
    void ReleaseStarted();

private:
    struct Call;
    std::vector<std::shared_ptr<Call>> Waiting();

    std::mutex mutex_;
    std::vector<std::weak_ptr<Call>> waiting_;
};

}  // namespace trelvik
