#pragma once

#include <functional>
#include <string>

typedef struct _GdkDisplay GdkDisplay;

namespace quoravel::platform::ui::gtk {

// The X server can go from under the program: it ends, a remote display
// drops, or another client kills the program's connection (`xkill`). GDK
// 4.8 then ends the process at once from its Xlib I/O error handler
// (`_exit(1)`, saying why only among its debug messages), so nothing the
// program still had to do on its way out (the listen playing, the event
// logs' last records, the web engine's processes) happens.
//
// This takes Xlib's I/O error handling for the display instead (the
// process's I/O error handler and the display's exit handler, libX11 1.7
// and later). When the connection breaks, `lost` is called once with the
// display's name, on the thread that found the break, which is GDK's: the
// main thread, deep inside GDK and Xlib. From then on nothing of GTK or X
// may be used and GDK must never be returned to (it would go on with a dead
// connection), so `lost` ends the process itself; should it return, the
// process ends with status 1 as GDK's own handler would have ended it.
//
// Another thread that finds the break (a library's own use of the
// connection) only hands the loss to the main run loop and returns to its
// caller with the call failed.
//
// Main thread; one watch at a time. Does nothing off X11. Once the watch
// has gone, a break ends the process with status 1 at once, as GDK's
// handler would.
class X11DisplayLoss {
public:
    X11DisplayLoss(GdkDisplay* display, std::function<void(const std::string& displayName)> lost);
    ~X11DisplayLoss();
    X11DisplayLoss(const X11DisplayLoss&) = delete;
    X11DisplayLoss& operator=(const X11DisplayLoss&) = delete;
};

} // namespace quoravel::platform::ui::gtk
