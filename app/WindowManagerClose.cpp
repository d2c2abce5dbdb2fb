/*
 * Catches the window manager's close request for the main window while another modal window blocks
 * it, and turns it into a call of CloseWhileBlocked(). The constructor looks up the two atoms and
 * installs the filter if both exist; nativeEventFilter() then passes on whatever does not match
 * them, this window and the blocked state.
 */
#include "app/WindowManagerClose.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

#include "app/QuorbelDialog.h"

namespace trelvik {
namespace {

// Asks for an existing atom without creating one, so 0 means either that the name is unknown to
// the server or that the request failed. The reply belongs to the caller and must be freed.
quint32 Atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return 0;
    const quint32 atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

WindowManagerClose::WindowManagerClose(QuorbelDialog& window) : window_(window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    protocols_ = Atom(x11->connection(), "WM_PROTOCOLS");
    deleteWindow_ = Atom(x11->connection(), "WM_DELETE_WINDOW");
    if (protocols_ != 0 && deleteWindow_ != 0) QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowManagerClose::~WindowManagerClose()
{
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowManagerClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client: 0xa1 masked with 0x7f gives 0x21, the
    // client message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != deleteWindow_) return false;
    const QWindow* main = window_.windowHandle();
    if (main == nullptr || client->window != static_cast<xcb_window_t>(main->winId())) return false;
    // Not blocked (the window's own exec is the only modal loop): Qt delivers
    // the close itself.
    const QWindow* modal = QGuiApplication::modalWindow();
    if (modal == nullptr || modal == main) return false;
    // After the event's own handling, as the close button's would come.
    QTimer::singleShot(0, &window_, [window = &window_] { window->CloseWhileBlocked(); });
    // Taken here, so Qt does not handle the message as well.
    return true;
}

}  // namespace trelvik
