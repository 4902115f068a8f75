#pragma once

#include <functional>
#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace quoravel::platform::ui::gtk {

// Another X client may destroy a top-level window of ours outright
// (XDestroyWindow, as `xdotool windowclose` does) instead of asking it to
// close. GTK 4.8 takes that for a fault of its own and ends the process:
// taking down a surface it did not destroy fails an assertion (the surface's
// EGL window is still set), and the errors the X server sends for requests
// that were still on their way to the gone window end it as unexpected ones.
//
// This watch notices the loss before GDK acts on it: the window's
// DestroyNotify in GDK's own event stream (seen before GDK's handling), or
// an X error for the gone window or what went with it (its Render
// pictures), whichever comes first. It then calls `lost` once, on the main
// thread, while the GtkWindow still stands; the owner ends as a close does
// and destroys the GtkWindow itself, so that GDK takes the surface down as
// its own. From the loss on until the watch goes, X errors on that display
// are taken for the lost window's and no longer end the process: the
// program is leaving.
//
// GDK's hidden leader window (the group leader the program's windows name,
// the first of its windows that `xdotool search --pid` finds) counts as
// every watched window of its display: destroyed from outside, each watch
// is told, as for its own window. GDK never hears of the leader's loss,
// which it would take down as a surface destroyed behind its back, and the
// errors naming the gone leader are dropped for the rest of the run.
//
// Main thread. Watches nothing off X11.
class X11WindowLoss {
public:
    X11WindowLoss(GtkWindow* window, std::function<void()> lost);
    ~X11WindowLoss();
    X11WindowLoss(const X11WindowLoss&) = delete;
    X11WindowLoss& operator=(const X11WindowLoss&) = delete;

    // Whether the window was destroyed from outside.
    bool happened() const;

    struct Watch;

private:
    std::shared_ptr<Watch> watch_;
};

} // namespace quoravel::platform::ui::gtk
