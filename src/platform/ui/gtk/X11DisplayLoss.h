#pragma once

#include <chrono>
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
// and later). Xlib calls them on whichever thread finds the connection
// broken: GDK's, the main thread, deep inside GDK and Xlib, or another
// that uses the display in this process (a web engine's, a GL driver's).
// From then on nothing of GTK or X may be used and no thread may go back
// to its caller, which would go on with a dead connection:
//
// - On the main thread, `lost` is called there and then, once, with the
//   display's name, and ends the process itself; should it return, the
//   process ends with status 1 as GDK's own handler would have ended it.
//   So it is when the main thread meets the break inside GDK after another
//   thread found it first: GDK is not returned to.
// - Another thread hands the loss to the main run loop, where `lost` is
//   called (unless the main thread has met the break itself meanwhile),
//   gives the display back, so that the main thread is never kept out of
//   it, and is parked for the rest of the process. Given back with it is
//   every level of the display's user lock (`XLockDisplay`'s) the thread
//   holds: the one Xlib takes as it finds the break, and any the thread
//   took itself around the call that found it (a library's thread keeping
//   the display to itself); parked, it never reaches the unlocks that
//   would have matched them. Xlib has by then marked
//   the display broken, which would end the main thread's next call at
//   once, back into GDK with nothing done, or keep it going round a wait
//   for an event (XIfEvent, which GDK makes) for ever: the mark is taken
//   off again, so that the main thread's next call that reaches the
//   connection finds the break itself and the main thread closes there, as
//   above. So wherever the main thread is, the close comes to it: idle in
//   its run loop, by the task; in a call, waiting for an event or waiting
//   for the display, in that call. (A call that only queues a request for
//   later still returns, as it would before anyone knew.)
//
// libX11 shows no one how many levels of that lock a thread holds: they are
// read from its own record of the lock, as libX11 1.8 keeps it,
// once the watch has checked, as it starts, that the libX11 that runs
// shows this thread's own levels there. Where it does not, only the level
// Xlib took is given back, and a thread that found the break inside its
// own `XLockDisplay` keeps the display: the main thread then waits for it
// and the close comes only from the last resort, below.
//
// However the close goes, it is bounded: from the moment a thread finds
// the break, the process has `lastResort` to end, after which a thread of
// this watch's own (no run loop needed) ends it with status 1, wherever the
// close has got to.
//
// Main thread; one watch at a time. Does nothing off X11. Once the watch
// has gone, a break ends the process with status 1 at once, as GDK's
// handler would.
class X11DisplayLoss {
public:
    X11DisplayLoss(GdkDisplay* display, std::function<void(const std::string& displayName)> lost,
                   std::chrono::milliseconds lastResort);
    ~X11DisplayLoss();
    X11DisplayLoss(const X11DisplayLoss&) = delete;
    X11DisplayLoss& operator=(const X11DisplayLoss&) = delete;
};

} // namespace quoravel::platform::ui::gtk
