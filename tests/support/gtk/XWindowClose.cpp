/*
 * Ends or disturbs another program's windows from outside, in ways from a polite request to
 * cutting its connection. Each function opens its own X connection, takes the process's shown
 * windows from xShownTopLevelsOf and acts on them with checked requests, which wait for the
 * server's verdict. The result counts the requests the server accepted; it does not say how the
 * program reacted. Without an X server it is 0.
 */
#include "support/gtk/XWindowClose.h"

#include "support/gtk/XClientWindows.h"

#include <cstdlib>
#include <cstring>

namespace quoravel::test {

// Sends what a window manager sends when the user closes a window; the program may still refuse or
// ask first.
int xCloseWindowsOf(pid_t pid) {
    XConnection x;
    if (!x)
        return 0;
    const xcb_atom_t protocols = x.atom("WM_PROTOCOLS"), deleteWindow = x.atom("WM_DELETE_WINDOW");
    int asked = 0;
    for (xcb_window_t window : xShownTopLevelsOf(x.get(), pid)) {
        xcb_client_message_event_t event;
        // Zeroed so that the unused data words do not carry stray memory to the other program.
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        // An empty event mask, as passed below, delivers the event to the client that created the
        // window, whatever it listens for.
        event.data.data32[1] = XCB_CURRENT_TIME;
        // A window that went meanwhile is simply not asked.
        if (!xcb_request_check(x.get(), xcb_send_event_checked(x.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                               reinterpret_cast<const char*>(&event))))
            ++asked;
    }
    return asked;
}

// The server destroys the windows without asking the program, whose connection stays open.
int xDestroyWindowsOf(pid_t pid) {
    XConnection x;
    if (!x)
        return 0;
    int destroyed = 0;
    for (xcb_window_t window : xShownTopLevelsOf(x.get(), pid))
        if (!xcb_request_check(x.get(), xcb_destroy_window_checked(x.get(), window)))
            ++destroyed;
    return destroyed;
}

// Destroys the window that WM_CLIENT_LEADER names, which is not itself among the shown ones. It
// stops at the first shown window naming another window as leader, so the result is 0 or 1.
int xDestroyLeaderWindowOf(pid_t pid) {
    XConnection x;
    if (!x)
        return 0;
    const xcb_atom_t clientLeader = x.atom("WM_CLIENT_LEADER");
    for (xcb_window_t window : xShownTopLevelsOf(x.get(), pid)) {
        auto* reply = xcb_get_property_reply(
            x.get(), xcb_get_property(x.get(), 0, window, clientLeader, XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t leader = XCB_WINDOW_NONE;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            std::memcpy(&leader, xcb_get_property_value(reply), sizeof leader);
        std::free(reply);
        if (leader != XCB_WINDOW_NONE && leader != window)
            return xcb_request_check(x.get(), xcb_destroy_window_checked(x.get(), leader)) ? 0 : 1;
    }
    return 0;
}

// Killing closes the client's whole connection and with it its windows, so the first success is
// enough; a window that has gone meanwhile leads on to the next.
int xKillClientOf(pid_t pid) {
    XConnection x;
    if (!x)
        return 0;
    for (xcb_window_t window : xShownTopLevelsOf(x.get(), pid))
        if (!xcb_request_check(x.get(), xcb_kill_client_checked(x.get(), window)))
            return 1;
    return 0;
}

// Only claims the destruction: the windows remain, but clients listening for structure changes on
// them receive a DestroyNotify.
int xTellWindowsDestroyedOf(pid_t pid) {
    XConnection x;
    if (!x)
        return 0;
    int told = 0;
    for (xcb_window_t window : xShownTopLevelsOf(x.get(), pid)) {
        xcb_destroy_notify_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_DESTROY_NOTIFY;
        // Both fields name the window itself, as in a real notice delivered on the destroyed
        // window rather than on its parent.
        event.event = window;
        event.window = window;
        if (!xcb_request_check(x.get(), xcb_send_event_checked(x.get(), 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                                                               reinterpret_cast<const char*>(&event))))
            ++told;
    }
    return told;
}

} // namespace quoravel::test
