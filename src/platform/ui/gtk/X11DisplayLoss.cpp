#include "platform/ui/gtk/X11DisplayLoss.h"

#include "platform/foundation/RunLoop.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

// X11's headers last: their macros (None, Bool, Status...) are for this file
// alone, which compiles on its own for that reason.
#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
// The display's own state (its mark of a broken connection, its lock), as
// libX11 1.8 keeps it and shows it to extensions: see `handOn`.
#include <X11/Xlibint.h>

namespace quoravel::platform::ui::gtk {

namespace {

struct Watched {
    Display* xdisplay = nullptr;
    std::string name;
    std::function<void(const std::string&)> lost;
    std::thread::id mainThread;
    std::chrono::milliseconds lastResort{0};
    XIOErrorHandler previous = nullptr;
    // The display's lock reads as `XlibLockInfo` says (`readsAsXlibLockInfo`).
    bool lockReadable = false;
    // Read by whichever thread finds the break.
    std::atomic<bool> watching{false};
    std::atomic<bool> found{false};
    // `lost` was called, on the main thread.
    std::atomic<bool> closing{false};
};

// Read by Xlib's handlers, which may run as the process ends: never freed.
Watched& watched() {
    static Watched& one = *new Watched;
    return one;
}

// The display's lock as libX11 1.8 keeps it (`struct _XLockInfo` in its
// locking.h), which it shows to no one. Only the
// user lock (`XLockDisplay`) is read here: the levels a thread holds, and
// libX11's own step that gives one back. Every member before those is named
// so that they fall where libX11's do.
using XlibLockStep = void (*)(Display*);
using XlibOtherStep = void (*)();
struct XlibLockInfo {
    pthread_mutex_t* mutex;
    int replyBytesLeft;
    Bool replyWasRead;
    void* replyAwaiters;
    void** replyAwaitersTail;
    void* eventAwaiters;
    void** eventAwaitersTail;
    Bool replyFirst;
    // How many times into `XLockDisplay` `lockingThread` is.
    int lockingLevel;
    pthread_t lockingThread;
    pthread_cond_t* cv;
    pthread_t readingThread;
    pthread_t conniThread;
    pthread_cond_t* writers;
    int numFreeCvls;
    void* freeCvls;
    XlibOtherStep popReader;
    XlibOtherStep pushReader;
    XlibOtherStep conditionWait;
    XlibOtherStep internalLockDisplay;
    XlibOtherStep conditionSignal;
    XlibOtherStep conditionBroadcast;
    // Set while the user lock is held, cleared when it is given back.
    XlibLockStep lockWait;
    XlibLockStep userLockDisplay;
    // One level given back, with the display's mutex held (what
    // `XUnlockDisplay` does inside LockDisplay/UnlockDisplay); the last one
    // wakes every thread waiting for the display.
    XlibLockStep userUnlockDisplay;
    XlibOtherStep createCvl;
};

XlibLockInfo& lockOf(Display* xdisplay) {
    return *reinterpret_cast<XlibLockInfo*>(xdisplay->lock);
}

// Whether the libX11 that runs keeps the display's lock as `XlibLockInfo`
// says: seen through it, this thread's own `XLockDisplay`, taken twice,
// must show as its levels, and the steps as libX11's own code. Should it
// not, the display's lock is never touched through it. Main thread, before
// any break.
bool readsAsXlibLockInfo(Display* xdisplay) {
    if (!xdisplay->lock || !xdisplay->lock_fns)
        return false;
    // libX11's own step that LockDisplay calls (an address in the
    // executable could stand for one of its exported functions).
    Dl_info libX11{}, step{};
    if (!dladdr(reinterpret_cast<void*>(xdisplay->lock_fns->lock_display), &libX11))
        return false;
    const auto inLibX11 = [&](XlibLockStep candidate) {
        return candidate && dladdr(reinterpret_cast<void*>(candidate), &step) && step.dli_fbase == libX11.dli_fbase;
    };
    auto& lock = lockOf(xdisplay);
    // Read only while this thread holds the user lock: no other thread
    // changes these then.
    XLockDisplay(xdisplay);
    const bool once = lock.lockingLevel == 1 && pthread_equal(lock.lockingThread, pthread_self());
    XLockDisplay(xdisplay);
    const bool twice = lock.lockingLevel == 2 && pthread_equal(lock.lockingThread, pthread_self()) &&
                       inLibX11(lock.lockWait) && inLibX11(lock.userLockDisplay) &&
                       inLibX11(lock.userUnlockDisplay);
    XUnlockDisplay(xdisplay);
    XUnlockDisplay(xdisplay);
    return once && twice;
}

// The close may be held up anywhere (a step that never returns, a lock a
// parked thread keeps): the process ends all the same, by a clock of its own.
void armLastResort(std::chrono::milliseconds after) {
    try {
        std::thread([after] {
            std::this_thread::sleep_for(after);
            _exit(1);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the close runs unbounded, as it would have.
    }
}

[[noreturn]] void close() {
    auto& w = watched();
    if (w.lost)
        w.lost(w.name);
    _exit(1);
}

// A thread other than the main one: back in its caller it would use the
// dead connection; it waits here until the process ends.
[[noreturn]] void park() {
    for (;;)
        ::pause();
}

// Another thread found the break: Xlib has marked the display broken and
// from then on ends every call on it at once, unfinished. The main thread's
// next call would return into GDK with nothing done (a round trip that
// never went out, a reply of zeros), and a wait for an event (XIfEvent,
// which GDK makes) would go round for ever, holding the display. With the
// mark taken off again, that next call goes on to the connection itself,
// finds it broken and brings the main thread here, to close where it
// stands. Wherever else the main thread is, the task posted to the main
// loop reaches it.
//
// Called with the display's user lock (`XLockDisplay`'s) taken once more
// for this thread by Xlib, on top of any levels of it this thread took
// itself around the call that found the break. Every level is given back,
// so that the main thread, perhaps waiting for the display, gets it: this
// thread never returns to the calls that took them (it is parked), so
// none of its own unlocks is owed to them.
void handOn(Display* xdisplay) {
    // A thread that met the break in a wait for an event holds the display's
    // mutex still: Xlib keeps it through such a wait, and this thread's own
    // unlocks do nothing until the wait ends, which it never will.
    if (xdisplay->in_ifevent && pthread_equal(xdisplay->ifevent_thread, pthread_self()))
        xdisplay->in_ifevent = 0;
    else
        LockDisplay(xdisplay);
    xdisplay->flags = xdisplay->flags & ~XlibDisplayIOError;
    if (watched().lockReadable) {
        // With the mutex held, as `XUnlockDisplay` gives a level back, but
        // without its LockDisplay, which may make a round trip (the display
        // no longer marked broken) and so meet the break again here.
        auto& lock = lockOf(xdisplay);
        while (lock.lockingLevel > 0 && pthread_equal(lock.lockingThread, pthread_self()))
            lock.userUnlockDisplay(xdisplay);
        UnlockDisplay(xdisplay);
        return;
    }
    // Only the level Xlib took: see the header.
    UnlockDisplay(xdisplay);
    XUnlockDisplay(xdisplay);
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

// Called with the display's lock taken for this thread by Xlib, for whoever
// ends the process: a thread that goes on gives it back, or every other
// thread's next call would wait for it for ever.
void onConnectionLost(Display* xdisplay, void*) {
    auto& w = watched();
    const bool first = !w.found.exchange(true);
    if (!w.watching.load())
        _exit(1);
    if (first)
        armLastResort(w.lastResort);
    if (std::this_thread::get_id() == w.mainThread) {
        if (!w.closing.exchange(true))
            close();
        // Met again by the close's own work, further up this thread: its
        // call fails, as every call on a broken display does.
        XUnlockDisplay(xdisplay);
        return;
    }
    if (first)
        RunLoop::main().post([] {
            if (!watched().closing.exchange(true))
                close();
        });
    handOn(xdisplay);
    park();
}

} // namespace

X11DisplayLoss::X11DisplayLoss(GdkDisplay* display, std::function<void(const std::string& displayName)> lost,
                               std::chrono::milliseconds lastResort) {
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    auto& w = watched();
    w.xdisplay = gdk_x11_display_get_xdisplay(display);
    w.name = XDisplayString(w.xdisplay);
    w.lost = std::move(lost);
    w.mainThread = std::this_thread::get_id();
    w.lastResort = lastResort;
    w.lockReadable = readsAsXlibLockInfo(w.xdisplay);
    w.found = false;
    w.closing = false;
    w.watching = true;
    XIOErrorHandler previous = XSetIOErrorHandler(onIOError);
    if (previous != onIOError)
        w.previous = previous;
    XSetIOErrorExitHandler(w.xdisplay, onConnectionLost, nullptr);
}

X11DisplayLoss::~X11DisplayLoss() {
    auto& w = watched();
    w.watching = false;
    w.lost = nullptr;
}

} // namespace quoravel::platform::ui::gtk
