#pragma once

#include <sys/types.h>

namespace quoravel::test {

// Asks every shown top-level X window of the process `pid` (see
// xShownTopLevelsOf) to close, as a window manager's close button does: a
// WM_DELETE_WINDOW message. Opens its own connection to $DISPLAY, so the
// calling process needs no GTK. The number of windows asked; 0 when none
// was found or there is no X server.
int xCloseWindowsOf(pid_t pid);

// Destroys those windows outright from another X client, as
// `xdotool windowclose` does (XDestroyWindow): the program is not asked.
// The number destroyed.
int xDestroyWindowsOf(pid_t pid);

// Destroys outright the hidden window GDK made to lead the process's
// windows (which they name as WM_CLIENT_LEADER), as `xdotool windowclose`
// does with the first window `xdotool search --pid` finds. The number
// destroyed: 1, or 0 when no shown window names a leader.
int xDestroyLeaderWindowOf(pid_t pid);

// Ends the X connection that made those windows, from another X client, as
// `xkill` and `xdotool windowkill` do (XKillClient): the program loses its
// display. The number of connections ended: 1, or 0 when no window was found.
int xKillClientOf(pid_t pid);

// Sends those windows the DestroyNotify the server sends as a window goes,
// the windows staying: the program reads of the loss before any error about
// the window, as it does when nothing of it was on its way to the window
// (GTK's GL renderer under a window manager). The number told.
int xTellWindowsDestroyedOf(pid_t pid);

} // namespace quoravel::test
