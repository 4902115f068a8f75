/*
 * Lists the viewable windows of one process by asking the X server who owns what.
 * xShownTopLevelsOf first builds a test for "this window is the process's", from the client ids
 * the server reports or, failing that, from _NET_WM_PID, then walks the window tree of each screen
 * with it. The requests go one at a time as blocking round trips, and a window that vanishes in
 * between is skipped. XConnection opens and closes the connection that such calls run on; its
 * get() is null after a failed start, so callers test it first.
 */
#include "support/gtk/XClientWindows.h"

#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace quoravel::test {

namespace {

// The server's own record of its clients (libXRes is not needed for one
// request: it is sent as is).
xcb_extension_t resourceExtension{"X-Resource", 0};
// The request's minor opcode within X-Resource; xcb adds the major opcode, which the server
// assigns at run time.
constexpr std::uint8_t queryClientIds = 4;
constexpr std::uint32_t clientPidMask = 0x02;

// xcb replies come from malloc, so they must go back through free, not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The resource id bases of the clients that process `pid` has open; none
// when the server cannot say (no extension).
std::optional<std::set<std::uint32_t>> clientBasesOf(xcb_connection_t* connection, pid_t pid) {
    // xcb caches this reply and the connection owns it, so it is not wrapped in Reply: freeing it
    // would break later lookups.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &resourceExtension);
    if (!extension || !extension->present)
        return std::nullopt;
    // One spec: every client (0), asked for its process id.
    struct {
        // xcb_send_request writes the first three fields (major, minor, length) itself, so they
        // stay zero here. Field order and sizes are the wire format.
        std::uint8_t major = 0, minor = 0;
        std::uint16_t length = 0;
        std::uint32_t specs = 1;
        std::uint32_t client = 0;
        std::uint32_t mask = clientPidMask;
    } request;
    // xcb_send_request uses the two entries before the vector it is given as scratch space, so the
    // request sits in the third and `parts + 2` is passed.
    iovec parts[3];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t shape{1, &resourceExtension, queryClientIds, 0};
    // Checked, so that a server error comes back through xcb_wait_for_reply below instead of
    // landing in the event queue.
    const unsigned sequence = xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &shape);
    xcb_generic_error_t* error = nullptr;
    Reply<std::uint8_t> reply(static_cast<std::uint8_t*>(xcb_wait_for_reply(connection, sequence, &error)));
    std::free(error);
    if (!reply)
        return std::nullopt;
    // Reads 32 bits at a byte offset; the copy avoids casting the byte buffer to another type.
    // Callers check the bounds.
    auto word = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, reply.get() + at, sizeof value);
        return value;
    };
    // The reply is 32 fixed bytes plus as many 4-byte units as the word at offset 4 says. With one
    // client and its pid that is 4 units: 32 + 16 = 48 bytes.
    const std::size_t size = 32 + std::size_t(word(4)) * 4;
    const std::uint32_t ids = word(8);
    std::set<std::uint32_t> bases;
    std::size_t at = 32;
    // Each entry is a 12-byte head (client, mask, value length in bytes) and then the value. Both
    // head and value are checked against `size`, so a short reply ends the walk early.
    for (std::uint32_t i = 0; i < ids && at + 12 <= size; ++i) {
        const std::uint32_t base = word(at), mask = word(at + 4), length = word(at + 8);
        at += 12;
        if (at + length > size)
            break;
        // A process with several connections has an entry for each, hence a set of bases.
        if (mask == clientPidMask && length == 4 && static_cast<pid_t>(word(at)) == pid)
            bases.insert(base);
        at += length;
    }
    // May be empty: the server answered and the process has no client. That is not nullopt, so the
    // caller does not fall back to _NET_WM_PID.
    return bases;
}

// Asks for a single 32-bit item. A missing property, or one of another type, arrives without a
// usable value and gives none, as does a window that has gone.
std::optional<std::uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// Adds to `found` the viewable windows under `under` that `ours` accepts. An accepted window is
// not searched further, so its own subwindows are never listed; others are entered while `depth`
// lasts.
void collect(xcb_connection_t* connection, xcb_window_t under, int depth,
             const std::function<bool(xcb_window_t)>& ours, std::vector<xcb_window_t>& found) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, under), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        const xcb_window_t child = children[i];
        if (ours(child)) {
            // A window can go between the listing and the question: it is
            // then no longer shown.
            Reply<xcb_get_window_attributes_reply_t> shown(xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, child), nullptr));
            // GTK's hidden leader window is the program's too.
            if (shown && shown->map_state == XCB_MAP_STATE_VIEWABLE)
                found.push_back(child);
        } else if (depth > 0) {
            // Probably a frame or another program's window: what it holds may still be ours.
            collect(connection, child, depth - 1, ours, found);
        }
    }
}

} // namespace

// Leaves connection_ null unless both the connection and its screen are there, so the destructor
// has nothing to undo after a failure.
XConnection::XConnection() {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, and that too has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name chose: for ":0.1" screenNumber is 1, so one step.
    // Running out of screens counts as failure.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    root_ = screens.data->root;
}

XConnection::~XConnection() {
    if (connection_)
        xcb_disconnect(connection_);
}

// Creates the atom if the server has none of that name, so XCB_ATOM_NONE means the request failed.
// Needs an open connection.
xcb_atom_t XConnection::atom(const char* name) const {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

std::vector<xcb_window_t> xShownTopLevelsOf(xcb_connection_t* connection, pid_t pid) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    std::vector<xcb_window_t> found;
    const std::uint32_t idMask = xcb_get_setup(connection)->resource_id_mask;
    std::function<bool(xcb_window_t)> ours;
    if (auto bases = clientBasesOf(connection, pid)) {
        // Clearing the bits a client picks itself leaves its base: with mask 0x001fffff, window
        // 0x02400007 gives 0x02400000. The set is copied into the lambda, which outlives this
        // block.
        ours = [bases = *bases, idMask](xcb_window_t window) { return bases.contains(window & ~idMask); };
    } else {
        Reply<xcb_intern_atom_reply_t> pidAtom(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 11, "_NET_WM_PID"), nullptr));
        if (!pidAtom)
            return found;
        ours = [connection, name = pidAtom->atom, pid](xcb_window_t window) {
            auto owner = cardinal(connection, window, name);
            return owner && static_cast<pid_t>(*owner) == pid;
        };
    }
    // Depth 2 reaches three levels below the root: its children, their children and one level
    // more, enough for nested frames.
    for (; screens.rem; xcb_screen_next(&screens))
        collect(connection, screens.data->root, 2, ours, found);
    return found;
}

} // namespace quoravel::test
