#pragma once
// The window's thread for the logic, on Win32: the thread that created this
// object and runs the window's message loop. Calls from other threads travel
// as window messages to a message-only window of that thread, so whatever
// loop the thread is in serves them: the window's own, ServeUntil's, or the
// one inside a MessageBoxW.

#include <windows.h>

#include <functional>
#include <mutex>

#include "ui/UiThread.h"
#include "ui/WaitedCalls.h"

namespace trelvik::win32 {

class Win32UiThread final : public UiThread {
public:
    // Construct on the window's thread.
    Win32UiThread();
    // Calls still waiting to be served are dropped; their Invoke returns false.
    ~Win32UiThread() override;
    Win32UiThread(const Win32UiThread&) = delete;
    Win32UiThread& operator=(const Win32UiThread&) = delete;

    bool IsCurrent() const override;
    bool Invoke(std::function<void()> fn, std::stop_token stop = {}) override;
    void Post(std::function<void()> fn) override;
    void ServeUntil(const std::function<bool()>& done) override;

    // Sees every message the loop takes from the queue before it is
    // translated and dispatched; true when it has dealt with the message
    // (the window's key handling and dialog navigation live there).
    using MessageFilter = std::function<bool(MSG&)>;
    void SetMessageFilter(MessageFilter filter) { filter_ = std::move(filter); }

    // Set for good once a loop has taken WM_QUIT from the queue. The loop
    // keeps serving until its own condition holds; the shell's condition
    // looks at this to close the window in the orderly way.
    bool QuitSeen() const { return quitSeen_; }

private:
    static LRESULT CALLBACK SinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool Queue(std::function<void()> run);
    void Dispatch(MSG& msg);

    DWORD threadId_;
    HWND sink_ = nullptr;
    MessageFilter filter_;
    bool quitSeen_ = false;

    std::mutex mutex_;
    bool closed_ = false;
    WaitedCalls calls_;
};

}  // namespace trelvik::win32
