#include "platform/foundation/RunLoop.h"
#include "platform/ui/gtk/X11DisplayLoss.h"
#include "support/RunLoopFixture.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// X11's headers last: their macros (None, Bool, Status...) are for this file
// alone, which compiles on its own for that reason.
#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quoravel::platform::ui::gtk {
namespace {

using test::scaledDeadline;

// Where the connection is found broken, and where the main thread is then.
// GDK's thread is the main one; another thread that uses the display in the
// process (a web engine's, a GL driver's) is here a thread of the test's.
enum class Finding {
    // The main thread, in a round trip of its own.
    ByTheMainThread,
    // Another thread, in a round trip, the main thread idle in its run loop.
    ByAnotherThread_MainIdle,
    // Another thread; the main thread then makes a round trip, which Xlib
    // would end at once, the display marked broken, back in its caller.
    ByAnotherThread_MainRoundTripAfter,
    // Another thread; the main thread then waits for an event as GDK does
    // (XIfEvent), which Xlib would spin in for ever, the display locked.
    ByAnotherThread_MainWaitsForAnEventAfter,
    // Another thread, itself waiting for an event (XIfEvent, which keeps the
    // display locked while it waits), while the main thread waits for the
    // display's lock in a round trip.
    ByAnotherThreadHoldingTheLock_MainWaitingForIt,
    // Another thread, in round trips inside its own XLockDisplay (the user
    // lock, which Xlib takes once more as it finds the break); the main
    // thread then makes a round trip, which needs that lock.
    ByAnotherThreadInItsXLockDisplay_MainRoundTripAfter,
    // Another thread, in round trips inside its own XLockDisplay taken
    // twice over, while the main thread waits for the display in a round
    // trip.
    ByAnotherThreadInItsXLockDisplayTwice_MainWaitingForIt,
};
// Whether the close `lost` runs ends the process, or is held up for good.
enum class Close { Ends, HeldUp };

constexpr int closedStatus = 3;
// The watch's last resort: short where it is what ends the process (a close
// held up), and where a close that ends is expected, long enough that only a
// close that never comes meets it, however slow the machine (it then ends
// the process with status 1 and fails the case).
platform::Duration lastResortFor(Close close) {
    if (close == Close::HeldUp)
        return std::chrono::seconds(2);
    return scaledDeadline(std::chrono::seconds(10));
}

[[noreturn]] void say(const char* what, int status) {
    std::fputs(what, stderr);
    _exit(status);
}

// Never one: the waits for an event here are meant never to end.
Bool noEvent(Display*, XEvent*, XPointer) {
    return False;
}

// One the thread waiting for an event is shown: it then holds the display.
Bool noEventButSayWaiting(Display*, XEvent*, XPointer waiting) {
    reinterpret_cast<std::atomic<bool>*>(waiting)->store(true);
    return False;
}

// As `xkill` does: the server closes `window`'s connection once it has read
// this, and has when this returns.
void killTheConnectionOf(Window window) {
    Display* killer = XOpenDisplay(nullptr);
    if (!killer)
        say("no second connection\n", 11);
    XKillClient(killer, window);
    XSync(killer, False);
    XCloseDisplay(killer);
}

// In a process of its own (a death test's): the display's connection is
// ended by another client and found broken as `finding` says. Ends the
// process, saying on standard error what happened; a thread that goes back
// to its caller after the break ends it with status 4, saying so.
[[noreturn]] void loseTheDisplay(Finding finding, Close close) {
    // Should nothing end it, SIGALRM does, and the case fails.
    ::alarm(static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(scaledDeadline(std::chrono::seconds(60))).count()));
    if (!gtk_init_check())
        say("no display\n", 10);
    GdkDisplay* display = gdk_display_get_default();
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    RunLoop loop;
    MainRunLoopScope scope(loop);
    const auto mainThread = std::this_thread::get_id();
    X11DisplayLoss watch(
        display,
        [&](const std::string&) {
            std::fputs(std::this_thread::get_id() == mainThread ? "closing on the main thread\n"
                                                                : "closing on another thread\n",
                       stderr);
            if (close == Close::HeldUp)
                for (;;)
                    ::pause();
            _exit(closedStatus);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(lastResortFor(close)));
    // Which thread Xlib's error handling reached first (the watch's own
    // handling follows).
    static std::atomic<bool> foundElsewhere{false};
    static XIOErrorHandler watchesHandler = nullptr;
    static std::thread::id theMainThread;
    theMainThread = mainThread;
    watchesHandler = XSetIOErrorHandler([](Display* broken) {
        if (std::this_thread::get_id() != theMainThread)
            foundElsewhere = true;
        return watchesHandler(broken);
    });
    // A resource of the connection, for another client to end it by, which
    // tells of its changes (an event to have in the queue).
    const Window window = XCreateSimpleWindow(xdisplay, DefaultRootWindow(xdisplay), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(xdisplay, window, PropertyChangeMask);
    XSync(xdisplay, False);

    // Round trips until one after the connection has gone, which must
    // never come back.
    std::atomic<bool> ended{false};
    auto roundTrips = [&] {
        for (;;) {
            const bool afterTheEnd = ended.load();
            XNoOp(xdisplay);
            XSync(xdisplay, False);
            if (afterTheEnd)
                say("a thread went back to its caller after the break\n", 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // The same, inside the display's user lock taken `levels` times and
    // never given back (a library's thread that keeps the display to itself).
    auto roundTripsInItsXLockDisplay = [&](int levels, std::atomic<bool>& locked) {
        for (int level = 0; level < levels; ++level)
            XLockDisplay(xdisplay);
        locked = true;
        roundTrips();
    };
    auto roundTripAfterTheEnd = [&] {
        XNoOp(xdisplay);
        XSync(xdisplay, False);
        say("a thread went back to its caller after the break\n", 4);
    };
    // Once another thread has found the break, and the watch has had its
    // moment to hand it on.
    auto afterAnotherFoundIt = [&] {
        while (!foundElsewhere.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };

    std::thread other;
    switch (finding) {
    case Finding::ByTheMainThread:
        killTheConnectionOf(window);
        ended = true;
        roundTrips();
        break;
    case Finding::ByAnotherThread_MainIdle:
    case Finding::ByAnotherThread_MainRoundTripAfter:
    case Finding::ByAnotherThread_MainWaitsForAnEventAfter:
        other = std::thread(roundTrips);
        killTheConnectionOf(window);
        ended = true;
        if (finding == Finding::ByAnotherThread_MainRoundTripAfter) {
            afterAnotherFoundIt();
            roundTripAfterTheEnd();
        }
        if (finding == Finding::ByAnotherThread_MainWaitsForAnEventAfter) {
            afterAnotherFoundIt();
            XEvent event;
            XIfEvent(xdisplay, &event, noEvent, nullptr);
            say("a thread went back to its caller after the break\n", 4);
        }
        break;
    case Finding::ByAnotherThreadHoldingTheLock_MainWaitingForIt: {
        // An event in the queue, for the other thread's wait to be shown.
        const unsigned char value = 1;
        XChangeProperty(xdisplay, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, &value, 1);
        XSync(xdisplay, False);
        static std::atomic<bool> waiting{false};
        other = std::thread([&] {
            XEvent event;
            XIfEvent(xdisplay, &event, noEventButSayWaiting, reinterpret_cast<XPointer>(&waiting));
            say("a thread went back to its caller after the break\n", 4);
        });
        while (!waiting.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Ended once the main thread waits for the display (or is about to).
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            killTheConnectionOf(window);
        });
        killer.detach();
        roundTripAfterTheEnd();
        break;
    }
    case Finding::ByAnotherThreadInItsXLockDisplay_MainRoundTripAfter:
    case Finding::ByAnotherThreadInItsXLockDisplayTwice_MainWaitingForIt: {
        const bool twice = finding == Finding::ByAnotherThreadInItsXLockDisplayTwice_MainWaitingForIt;
        static std::atomic<bool> locked{false};
        other = std::thread([&] { roundTripsInItsXLockDisplay(twice ? 2 : 1, locked); });
        while (!locked.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (twice) {
            // Ended once the main thread waits for the display (or is about
            // to: either way it needs the lock the other thread holds).
            std::thread killer([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                killTheConnectionOf(window);
                ended = true;
            });
            killer.detach();
        } else {
            killTheConnectionOf(window);
            ended = true;
            afterAnotherFoundIt();
        }
        roundTripAfterTheEnd();
        break;
    }
    }
    // Only the main loop (GDK's left still, as it is while the program closes).
    loop.runUntil([] { return false; }, std::chrono::minutes(1));
    say("the loss never reached the main loop\n", 5);
}

// Whichever thread finds the display gone, and wherever the main thread is
// then, the close runs on the main thread, once, and no thread goes back to
// its caller (GDK's or a library's) with the dead connection: another
// thread that found it hands it on and is parked, and the main thread's
// next use of the display, or its run loop, closes. A close held up never
// to end is ended at the watch's last resort, with status 1. A thread that
// found the break once gave the display back and returned to its caller,
// and nothing bounded the close; the main thread, once another had found
// the break, went back to GDK from its next call (or spun in a wait for an
// event, or waited for the display for good), and the close never ran. A
// thread that found it inside its own XLockDisplay once kept a level of
// that lock as it was parked, and the main thread's next call waited for the
// display until the last resort ended the process with status 1.
TEST(X11DisplayLossTest, displayLost_closesOnTheMainThreadOnly_withinTheLastResort) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        Finding finding;
        Close close;
        int status;
    } cases[] = {
        {"found by the main thread", Finding::ByTheMainThread, Close::Ends, closedStatus},
        {"found by another thread, the main one idle", Finding::ByAnotherThread_MainIdle, Close::Ends, closedStatus},
        {"found by another thread, then a round trip on the main one", Finding::ByAnotherThread_MainRoundTripAfter,
         Close::Ends, closedStatus},
        {"found by another thread, then the main one waits for an event",
         Finding::ByAnotherThread_MainWaitsForAnEventAfter, Close::Ends, closedStatus},
        {"found by another thread holding the display, the main one waiting for it",
         Finding::ByAnotherThreadHoldingTheLock_MainWaitingForIt, Close::Ends, closedStatus},
        {"found by another thread inside its own XLockDisplay, then a round trip on the main one",
         Finding::ByAnotherThreadInItsXLockDisplay_MainRoundTripAfter, Close::Ends, closedStatus},
        {"found by another thread inside its own XLockDisplay taken twice, the main one waiting for the display",
         Finding::ByAnotherThreadInItsXLockDisplayTwice_MainWaitingForIt, Close::Ends, closedStatus},
        {"found by the main thread, the close held up", Finding::ByTheMainThread, Close::HeldUp, 1},
        {"found by another thread, the close held up", Finding::ByAnotherThread_MainIdle, Close::HeldUp, 1},
        {"found by another thread, then a round trip on the main one, the close held up",
         Finding::ByAnotherThread_MainRoundTripAfter, Close::HeldUp, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Said once, and nothing after it but the end.
        EXPECT_EXIT(loseTheDisplay(c.finding, c.close), ::testing::ExitedWithCode(c.status),
                    "^closing on the main thread\n$");
    }
}

} // namespace
} // namespace quoravel::platform::ui::gtk
