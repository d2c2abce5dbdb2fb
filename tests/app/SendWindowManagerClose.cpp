// Closes a window the way a window manager does: a ClientMessage of type
// WM_PROTOCOLS carrying WM_DELETE_WINDOW, sent to the client's top-level
// window. Not the program's own calls: the close comes over the display
// connection, as from a title bar, a taskbar or the end of a session.
//
//   send-wm-close TITLE   the top-level window whose title starts with TITLE
//                         and is no longer than TITLE plus what follows it
//                         (" — simulated radio" and the like) is closed;
//                         exit 0 once sent, 1 when there is no such window,
//                         2 without a display.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

std::string Title(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
    if (reply == nullptr) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: send-wm-close TITLE\n");
        return 2;
    }
    const std::string wanted = argv[1];
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "send-wm-close: no display\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = Atom(c, "WM_DELETE_WINDOW");
    const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");

    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (tree == nullptr) return 2;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    xcb_window_t target = XCB_WINDOW_NONE;
    for (int i = 0; i < xcb_query_tree_children_length(tree) && target == XCB_WINDOW_NONE; ++i) {
        std::string title = Title(c, children[i], netName, utf8);
        if (title.empty()) title = Title(c, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (title.starts_with(wanted)) target = children[i];
    }
    std::free(tree);
    if (target == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "send-wm-close: no window titled \"%s\"\n", wanted.c_str());
        xcb_disconnect(c);
        return 1;
    }

    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = protocols;
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has taken it before this program goes.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
    xcb_disconnect(c);
    if (error != nullptr) {
        std::fprintf(stderr, "send-wm-close: the display refused the message (error %d)\n", error->error_code);
        std::free(error);
        return 2;
    }
    return 0;
}
