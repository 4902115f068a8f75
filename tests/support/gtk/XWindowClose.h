#pragma once

#include <sys/types.h>

namespace quoravel::test {

// Asks every top-level X window of the process `pid` (its _NET_WM_PID) to
// close, as a window manager's close button does: a WM_DELETE_WINDOW
// message. Opens its own connection to $DISPLAY, so the calling process
// needs no GTK. The number of windows asked; 0 when none was found or the
// X library or display is missing.
int xCloseWindowsOf(pid_t pid);

} // namespace quoravel::test
