#pragma once

#include "platform/foundation/RunLoop.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace quoravel::platform::ui::gtk {

// Makes our RunLoop and GLib's default main context one loop on the main
// thread: a post from any thread wakes GLib, the loop's next timer deadline
// becomes the GLib source's timeout, GLib's sources (GTK, WebKit, GDBus,
// Avahi) run between our turns, and our `RunLoop::run`/`runOnce`/`runUntil`
// wait inside GLib instead of on their own condition variable. Whichever of
// the two is iterated, both make progress. Our clock stays the only source
// of time: with a virtual clock timers still fire only on `advance`.
//
// Made and destroyed on the loop's thread, which must own GLib's default
// context (the process's main thread). One bridge per loop at a time.
class GLibRunLoopBridge {
public:
    explicit GLibRunLoopBridge(RunLoop& loop);
    ~GLibRunLoopBridge();
    GLibRunLoopBridge(const GLibRunLoopBridge&) = delete;
    GLibRunLoopBridge& operator=(const GLibRunLoopBridge&) = delete;

    RunLoop& loop() { return loop_; }

    // Called on the loop's thread after each turn that ran tasks or timers:
    // the model may have changed, so a window redraws. Empty to stop.
    void setWorkObserver(std::function<void()> observer) { workObserver_ = std::move(observer); }

private:
    static int prepare(GSource* source, int* timeout);
    static int check(GSource* source);
    static int dispatch(GSource* source, int (*callback)(void*), void* data);
    void waitInGLib(Duration maxWait);
    // Main thread: whether our loop has work now, and how long GLib may sleep.
    bool ready(int* timeoutMs);

    RunLoop& loop_;
    GMainContext* context_;
    GSource* source_;
    std::function<void()> workObserver_;
};

} // namespace quoravel::platform::ui::gtk
