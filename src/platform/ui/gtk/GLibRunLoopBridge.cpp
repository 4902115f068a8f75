/*
 * Joins the two loops from both sides. When GLib is iterated, a custom GSource asks `ready`
 * whether the RunLoop has work and runs one turn of it; when the RunLoop waits, its driver calls
 * `waitInGLib`, which iterates GLib once. Source and driver both hold a raw pointer to the bridge,
 * so the destructor detaches them before the bridge goes.
 */
#include "platform/ui/gtk/GLibRunLoopBridge.h"

#include "platform/foundation/Error.h"

#include <glib.h>

#include <chrono>
#include <climits>

namespace quoravel::platform::ui::gtk {

namespace {
// `base` has to stay first: GLib allocates the whole struct by size but hands back a GSource*,
// which the callbacks cast to this type.
struct BridgeSource {
    GSource base;
    GLibRunLoopBridge* bridge;
};

// GLib keeps a pointer to this table, not a copy, so it must outlive the source.
GSourceFuncs bridgeFuncs;

// Rounds up, so 0.2 ms becomes 1: rounded down to 0, GLib would spin without sleeping until the
// deadline. Negative durations give 0, and huge ones stop at INT_MAX.
int ceilMilliseconds(Duration d) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    if (ms < 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
} // namespace

GLibRunLoopBridge::GLibRunLoopBridge(RunLoop& loop) : loop_(loop), context_(g_main_context_default()) {
    if (!loop_.isCurrentThread())
        fatalError("the GLib bridge is made on its run loop's thread");
    if (!g_main_context_acquire(context_))
        fatalError("GLib's default main context is owned by another thread");
    bridgeFuncs.prepare = [](GSource* s, gint* t) -> gboolean { return prepare(s, t); };
    bridgeFuncs.check = [](GSource* s) -> gboolean { return check(s); };
    bridgeFuncs.dispatch = [](GSource* s, GSourceFunc cb, gpointer d) -> gboolean {
        return dispatch(s, reinterpret_cast<int (*)(void*)>(cb), d);
    };
    source_ = g_source_new(&bridgeFuncs, sizeof(BridgeSource));
    reinterpret_cast<BridgeSource*>(source_)->bridge = this;
    g_source_set_name(source_, "quoravel RunLoop");
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_attach(source_, context_);

    GMainContext* context = context_;
    loop_.setDriver(RunLoop::Driver{
        // g_main_context_wakeup is safe from any thread and never blocks.
        .wake = [context] { g_main_context_wakeup(context); },
        .wait = [this](Duration maxWait) { waitInGLib(maxWait); },
        .didWork =
            [this] {
                if (workObserver_)
                    workObserver_();
            },
    });
}

GLibRunLoopBridge::~GLibRunLoopBridge() {
    loop_.setDriver({});
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_release(context_);
}

// A timeout of -1 lets GLib sleep until another source or a wake-up; it stays so when no timer is
// set.
bool GLibRunLoopBridge::ready(int* timeoutMs) {
    *timeoutMs = -1;
    if (loop_.hasPostedTasks())
        return true;
    auto next = loop_.nextTimerTime();
    if (!next)
        return false;
    auto left = *next - loop_.now();
    if (left <= Duration::zero())
        return true;
    // A virtual clock moves only when a test advances it; GLib must not
    // sleep towards its deadlines in real time.
    if (!loop_.clock().isVirtual())
        *timeoutMs = ceilMilliseconds(left);
    return false;
}

int GLibRunLoopBridge::prepare(GSource* source, int* timeout) {
    return reinterpret_cast<BridgeSource*>(source)->bridge->ready(timeout);
}

// Runs after GLib's poll, when a post may have come in or a deadline passed, so readiness is
// worked out afresh; the timeout matters only to `prepare`.
int GLibRunLoopBridge::check(GSource* source) {
    int unused;
    return reinterpret_cast<BridgeSource*>(source)->bridge->ready(&unused);
}

int GLibRunLoopBridge::dispatch(GSource* source, int (*)(void*), void*) {
    reinterpret_cast<BridgeSource*>(source)->bridge->loop_.runOnce();
    return G_SOURCE_CONTINUE;
}

void GLibRunLoopBridge::waitInGLib(Duration maxWait) {
    // One blocking iteration returns after GLib dispatched something, after
    // a wake-up (a post or quit), or when this guard times out.
    bool expired = false;
    GSource* guard = g_timeout_source_new(static_cast<guint>(ceilMilliseconds(maxWait)));
    g_source_set_callback(
        guard,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(guard, context_);
    g_main_context_iteration(context_, TRUE);
    // The guard holds the address of a local, so it must be destroyed before returning, also when
    // something else ended the wait.
    g_source_destroy(guard);
    g_source_unref(guard);
}

} // namespace quoravel::platform::ui::gtk
