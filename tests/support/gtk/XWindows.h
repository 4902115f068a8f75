#pragma once

#include <sys/types.h>

namespace quoravel::test {

// Another process's top-level X windows (found by their _NET_WM_PID), seen
// from a connection of our own to $DISPLAY, so the calling process needs
// no GTK. Each gives the number of windows it acted on; 0 when none was
// found, or the X library or display is missing.

// Asks each to close, as a window manager's close button does: a
// WM_DELETE_WINDOW message.
int xCloseWindowsOf(pid_t pid);

// Gives the keyboard focus to its shown window, as a click on it would
// under a window manager. Without one (Xvfb) a window that was mapped after
// the focus went back to the root, when an earlier window closed, never
// gets it by itself.
int xFocusWindowOf(pid_t pid);

} // namespace quoravel::test
