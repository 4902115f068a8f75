#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <vector>

namespace quoravel::test {

// The shown top-level windows that process `pid` made on the X server of
// `connection` (under the root, or inside a window manager's frame).
// A window is the process's when the connection it was made on is: the
// server knows each local client's process (the X-Resource extension), so
// nothing the program writes on its windows counts. GTK, for one, leaves
// _NET_WM_PID off when it believes it runs in a sandbox (a /.flatpak-info
// file). Only where the server lacks the extension is _NET_WM_PID read.
std::vector<xcb_window_t> xShownTopLevelsOf(xcb_connection_t* connection, pid_t pid);

// A connection to $DISPLAY, closed when it goes; none when no X server answers.
class XConnection {
public:
    XConnection();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    explicit operator bool() const { return connection_ != nullptr; }
    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const char* name) const;

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

} // namespace quoravel::test
