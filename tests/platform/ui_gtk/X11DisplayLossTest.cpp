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
#include <X11/Xlib.h>

namespace quoravel::platform::ui::gtk {
namespace {

using test::scaledDeadline;

// Which thread finds the connection broken first: GDK's, the main one, or
// another that uses the display in the process (a web engine's, a GL
// driver's), here a thread of the test's that makes round trips.
enum class Finder { MainThread, AnotherThread };
// Whether the close `lost` runs ends the process, or is held up for good.
enum class Close { Ends, HeldUp };

constexpr int closedStatus = 3;
constexpr auto lastResort = std::chrono::seconds(2);

// In a process of its own (a death test's): the display's connection is
// ended by another client while `finder` uses it. Ends the process, saying
// on standard error what happened; a thread that goes back to its caller
// after the break ends it with status 4, saying so.
[[noreturn]] void loseTheDisplay(Finder finder, Close close) {
    // Should nothing end it, SIGALRM does, and the case fails.
    ::alarm(static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(scaledDeadline(std::chrono::seconds(60))).count()));
    if (!gtk_init_check()) {
        std::fputs("no display\n", stderr);
        _exit(10);
    }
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
        lastResort);
    // A resource of the connection, for another client to end it by.
    const Window window = XCreateSimpleWindow(xdisplay, DefaultRootWindow(xdisplay), 0, 0, 1, 1, 0, 0, 0);
    XSync(xdisplay, False);

    // Round trips until one after the connection has gone, which must
    // never come back.
    std::atomic<bool> ended{false};
    auto roundTrips = [&] {
        for (;;) {
            const bool afterTheEnd = ended.load();
            XNoOp(xdisplay);
            XSync(xdisplay, False);
            if (afterTheEnd) {
                std::fputs("a thread went back to its caller after the break\n", stderr);
                _exit(4);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::thread other;
    if (finder == Finder::AnotherThread)
        other = std::thread(roundTrips);

    // As `xkill` does: the server closes the connection once it has read this.
    Display* killer = XOpenDisplay(nullptr);
    if (!killer) {
        std::fputs("no second connection\n", stderr);
        _exit(11);
    }
    XKillClient(killer, window);
    XSync(killer, False);
    XCloseDisplay(killer);
    ended = true;

    if (finder == Finder::MainThread)
        roundTrips();
    // Only the main loop (GDK's left still, as it is while the program closes).
    loop.runUntil([] { return false; }, std::chrono::minutes(1));
    std::fputs("the loss never reached the main loop\n", stderr);
    _exit(5);
}

// Whichever thread finds the display gone, the close runs on the main
// thread, once, and no thread goes back to its caller (GDK's or a
// library's) with the dead connection: another thread that found it hands
// it on and is parked. A close held up never to end is ended at the
// watch's last resort, with status 1. A thread that found the break once
// gave the display back and returned to its caller, and nothing bounded
// the close.
TEST(X11DisplayLossTest, displayLost_closesOnTheMainThreadOnly_withinTheLastResort) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        Finder finder;
        Close close;
        int status;
    } cases[] = {
        {"found by the main thread", Finder::MainThread, Close::Ends, closedStatus},
        {"found by another thread", Finder::AnotherThread, Close::Ends, closedStatus},
        {"found by the main thread, the close held up", Finder::MainThread, Close::HeldUp, 1},
        {"found by another thread, the close held up", Finder::AnotherThread, Close::HeldUp, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Said once, and nothing after it but the end.
        EXPECT_EXIT(loseTheDisplay(c.finder, c.close), ::testing::ExitedWithCode(c.status),
                    "^closing on the main thread\n$");
    }
}

} // namespace
} // namespace quoravel::platform::ui::gtk
