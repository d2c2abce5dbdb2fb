#include "win32/Win32UiThread.h"


namespace trelvik::win32 {

namespace {

constexpr UINT kRunMessage = WM_APP + 1;  // lParam: a heap std::function<void()>
constexpr const wchar_t* kSinkClass = L"TrelvikUiThreadSink";

// A late wake-up for ServeUntil, in case its condition turns true without a
// message being queued (another thread's flag).
constexpr DWORD kServeWakeMs = 100;

}  // namespace

Win32UiThread::Win32UiThread() : threadId_(GetCurrentThreadId())
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32UiThread::SinkProc;
    wc.hInstance = instance;
    wc.lpszClassName = kSinkClass;
    RegisterClassExW(&wc);  // fails harmlessly when a second object registers it again
    sink_ = CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

Win32UiThread::~Win32UiThread()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Calls queued but never served: free them without running them.
    MSG msg;
    while (sink_ != nullptr && PeekMessageW(&msg, sink_, kRunMessage, kRunMessage, PM_REMOVE)) {
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    }
    calls_.ReleaseUnstarted();
    if (sink_ != nullptr) DestroyWindow(sink_);
}

LRESULT CALLBACK Win32UiThread::SinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRunMessage) {
        std::unique_ptr<std::function<void()>> run(reinterpret_cast<std::function<void()>*>(lParam));
        (*run)();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool Win32UiThread::IsCurrent() const
{
    return GetCurrentThreadId() == threadId_;
}

bool Win32UiThread::Queue(std::function<void()> run)
{
    std::lock_guard lock(mutex_);
    if (closed_ || sink_ == nullptr) return false;
    auto* heap = new std::function<void()>(std::move(run));
    // Held while posting, so the destructor cannot drain the queue between
    // the check and the post.
    if (!PostMessageW(sink_, kRunMessage, 0, reinterpret_cast<LPARAM>(heap))) {
        delete heap;
        return false;
    }
    return true;
}

bool Win32UiThread::Invoke(std::function<void()> fn, std::stop_token stop)
{
    if (IsCurrent()) {
        fn();
        return true;
    }
    return calls_.Invoke(fn, stop, [this](std::function<void()> run) { return Queue(std::move(run)); });
}

void Win32UiThread::Post(std::function<void()> fn)
{
    Queue(std::move(fn));
}

void Win32UiThread::Dispatch(MSG& msg)
{
    if (filter_ && filter_(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32UiThread::ServeUntil(const std::function<bool()>& done)
{
    while (!done()) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quitSeen_ = true;
                continue;
            }
            Dispatch(msg);
            continue;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, kServeWakeMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace trelvik::win32
