#include "platform/ui/gtk/X11DisplayLoss.h"

#include "platform/foundation/RunLoop.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// X11's headers last: their macros (None, Bool, Status...) are for this file
// alone, which compiles on its own for that reason.
#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>

namespace quoravel::platform::ui::gtk {

namespace {

struct Watched {
    Display* xdisplay = nullptr;
    std::string name;
    std::function<void(const std::string&)> lost;
    std::thread::id mainThread;
    XIOErrorHandler previous = nullptr;
    std::atomic<bool> told{false};
};

// Read by Xlib's handlers, which may run as the process ends: never freed.
Watched& watched() {
    static Watched& one = *new Watched;
    return one;
}

[[noreturn]] void tellLost() {
    auto& w = watched();
    if (w.lost)
        w.lost(w.name);
    _exit(1);
}

// Xlib calls the process's handler first and the display's exit handler
// after it. For the watched display this one only steps aside: GDK's
// would end the process here.
int onIOError(Display* xdisplay) {
    auto& w = watched();
    if (xdisplay == w.xdisplay)
        return 0;
    return w.previous ? w.previous(xdisplay) : 0;
}

void onConnectionLost(Display* xdisplay, void*) {
    auto& w = watched();
    // Xlib took the display's lock for whoever ends the process; a thread
    // that returns gives it back, or the main thread's next call would wait
    // for it for ever.
    if (w.told.exchange(true)) {
        XUnlockDisplay(xdisplay);
        return;
    }
    if (!w.lost)
        _exit(1);
    if (std::this_thread::get_id() != w.mainThread) {
        RunLoop::main().post([] { tellLost(); });
        XUnlockDisplay(xdisplay);
        return;
    }
    tellLost();
}

} // namespace

X11DisplayLoss::X11DisplayLoss(GdkDisplay* display, std::function<void(const std::string& displayName)> lost) {
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    auto& w = watched();
    w.xdisplay = gdk_x11_display_get_xdisplay(display);
    w.name = XDisplayString(w.xdisplay);
    w.lost = std::move(lost);
    w.mainThread = std::this_thread::get_id();
    XIOErrorHandler previous = XSetIOErrorHandler(onIOError);
    if (previous != onIOError)
        w.previous = previous;
    XSetIOErrorExitHandler(w.xdisplay, onConnectionLost, nullptr);
}

X11DisplayLoss::~X11DisplayLoss() { watched().lost = nullptr; }

} // namespace quoravel::platform::ui::gtk
