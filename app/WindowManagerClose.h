#pragma once
// The window manager's close (WM_DELETE_WINDOW: the title bar's close, a
// taskbar's, the end of a session) for the main window while a modal dialog
// of the program blocks it. Qt drops a close that comes to a blocked window;
// this filter takes it from the display connection first, so closing the
// main window with Tools > Auto-tune or Tools > Bench instruments open stops
// the job, switches the transmitter off and ends the program as it does with
// no dialog open. Without an X11 display it does nothing.

#include <QAbstractNativeEventFilter>
#include <QtGlobal>

namespace trelvik {

class QuorbelDialog;

class WindowManagerClose final : public QAbstractNativeEventFilter {
public:
    explicit WindowManagerClose(QuorbelDialog& window);
    ~WindowManagerClose() override;
    WindowManagerClose(const WindowManagerClose&) = delete;
    WindowManagerClose& operator=(const WindowManagerClose&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QuorbelDialog& window_;
    quint32 protocols_ = 0;     // WM_PROTOCOLS
    quint32 deleteWindow_ = 0;  // WM_DELETE_WINDOW
};

}  // namespace trelvik
