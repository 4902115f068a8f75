/*
 * Checks the process-wide network status and how watchers hear of its changes. The first tests
 * push statuses in by hand through Reachability::raise. The later ones put a small GObject behind
 * GIO's monitor interface and let Reachability derive the status from its properties and signals.
 * The watcher helper turns each callback into a word in a vector, so a whole run of changes is
 * compared as one list. Teardown order matters: the monitor is unfollowed first, then released,
 * and the base fixture raises Wi-Fi last.
 */
#include "platform/net/Reachability.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quoravel::platform {
namespace {

// The status is process-wide: every test leaves it as it found it.
class ReachabilityTest : public ::testing::Test {
protected:
    // The base destructor runs after a derived fixture's, so by now NetworkMonitorTest has let go
    // of its monitor.
    ~ReachabilityTest() override { Reachability::raise(NetworkStatus::ReachableViaWiFi); }

    // A watcher that writes down what it heard.
    std::unique_ptr<Reachability> watcher(std::vector<std::string>& heard) {
        auto made = Reachability::forInternetConnection();
        made->reachableBlock = [&heard](Reachability& r) {
            heard.push_back(r.isReachableViaWiFi() ? "wifi" : "wwan");
        };
        made->unreachableBlock = [&heard](Reachability& r) {
            // "?" marks a contradiction: the unreachable block ran while the watcher itself still
            // reports a reachable status.
            heard.push_back(r.isReachable() ? "?" : "none");
        };
        return made;
    }
};

TEST_F(ReachabilityTest, transitions_reachStartedWatchersOnly_once_each) {
    std::vector<std::string> started, idle, stopped;
    auto a = watcher(started);
    auto b = watcher(idle);
    auto c = watcher(stopped);
    EXPECT_TRUE(a->isReachableViaWiFi());
    EXPECT_TRUE(a->startNotifier());
    EXPECT_TRUE(a->startNotifier());
    EXPECT_TRUE(c->startNotifier());
    c->stopNotifier();

    // The repeated NotReachable must add nothing, so four raises give three words. The second
    // startNotifier on the same watcher must not double them either.
    const NetworkStatus steps[] = {NetworkStatus::NotReachable, NetworkStatus::NotReachable,
                                   NetworkStatus::ReachableViaWWAN, NetworkStatus::ReachableViaWiFi};
    for (auto status : steps)
        Reachability::raise(status);
    EXPECT_EQ(started, (std::vector<std::string>{"none", "wwan", "wifi"}));
    EXPECT_TRUE(idle.empty());
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(b->currentStatus(), NetworkStatus::ReachableViaWiFi);
}

TEST_F(ReachabilityTest, releasedWatcher_hearsNothingEvenWhileAnotherThreadRaises) {
    std::thread raiser([] {
        for (int i = 0; i < 2000; ++i)
            Reachability::raise(i % 2 ? NetworkStatus::ReachableViaWiFi : NetworkStatus::NotReachable);
    });
    for (int i = 0; i < 200; ++i) {
        // The blocks write to this stack variable from the raising thread. A call that came after
        // reset() would change the count or touch a variable that has gone, so reset() has to end
        // the delivery before it returns.
        int calls = 0;
        auto w = Reachability::forInternetConnection();
        w->reachableBlock = [&calls](Reachability&) { ++calls; };
        w->unreachableBlock = [&calls](Reachability&) { ++calls; };
        w->startNotifier();
        w.reset();
        int after = calls;
        std::this_thread::yield();
        EXPECT_EQ(calls, after);
    }
    raiser.join();
}

// A network monitor whose state the test sets, standing in for the
// system's; it speaks GIO's monitor interface like the real ones.
struct SteppedMonitor {
    // GObject needs the parent instance as the first member; the casts between GObject and
    // SteppedMonitor rest on that.
    GObject parent;
    gboolean available;
    gboolean metered;
};
struct SteppedMonitorClass {
    GObjectClass parent;
};

// Numbering starts at 1 because GObject reserves property id 0.
enum { PropAvailable = 1, PropMetered, PropConnectivity };

void steppedMonitorInterface(GNetworkMonitorInterface*) {}
void steppedMonitorInitable(GInitableIface* iface) {
    iface->init = [](GInitable*, GCancellable*, GError**) -> gboolean { return TRUE; };
}

G_DEFINE_TYPE_WITH_CODE(SteppedMonitor, stepped_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, steppedMonitorInitable)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, steppedMonitorInterface))

void stepped_monitor_init(SteppedMonitor* self) {
    self->available = TRUE;
    self->metered = FALSE;
}

void stepped_monitor_class_init(SteppedMonitorClass* klass) {
    auto* object = G_OBJECT_CLASS(klass);
    object->get_property = [](GObject* o, guint id, GValue* value, GParamSpec*) {
        auto* self = reinterpret_cast<SteppedMonitor*>(o);
        if (id == PropAvailable)
            g_value_set_boolean(value, self->available);
        else if (id == PropMetered)
            g_value_set_boolean(value, self->metered);
        else
            g_value_set_enum(value, self->available ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
    };
    g_object_class_override_property(object, PropAvailable, "network-available");
    g_object_class_override_property(object, PropMetered, "network-metered");
    g_object_class_override_property(object, PropConnectivity, "connectivity");
}

class NetworkMonitorTest : public ReachabilityTest {
protected:
    NetworkMonitorTest()
        : monitor_(static_cast<SteppedMonitor*>(g_object_new(stepped_monitor_get_type(), nullptr))) {}
    ~NetworkMonitorTest() override {
        Reachability::followNetworkMonitor(nullptr);
        g_object_unref(monitor_);
    }

    GNetworkMonitor* monitor() { return G_NETWORK_MONITOR(monitor_); }
    void set(bool available, bool metered) {
        // Compared before the field is overwritten. Both fields are set before the first signal
        // goes out, so going from no network to a metered one is read as cellular at once, with no
        // Wi-Fi reported in between.
        bool availabilityChanged = monitor_->available != available;
        monitor_->available = available;
        if (monitor_->metered != metered) {
            monitor_->metered = metered;
            g_object_notify(G_OBJECT(monitor_), "network-metered");
        }
        if (availabilityChanged)
            g_signal_emit_by_name(monitor_, "network-changed", static_cast<gboolean>(available));
    }

    SteppedMonitor* monitor_;
};

TEST_F(NetworkMonitorTest, followedMonitor_givesTheStatusAtOnce_andEachChange) {
    std::vector<std::string> heard;
    auto w = watcher(heard);
    w->startNotifier();
    set(false, false);
    // Following reads the state straight away: the first "none" comes from here, since set()
    // emitted its signal before anyone was connected.
    Reachability::followNetworkMonitor(monitor());
    EXPECT_EQ(w->currentStatus(), NetworkStatus::NotReachable);

    set(true, true); // a metered network counts as cellular
    EXPECT_TRUE(w->isReachableViaWWAN());
    set(true, false);
    EXPECT_TRUE(w->isReachableViaWiFi());
    set(false, false);
    EXPECT_FALSE(w->isReachable());
    EXPECT_EQ(heard, (std::vector<std::string>{"none", "wwan", "wifi", "none"}));

    // No longer followed: its changes are not heard.
    Reachability::followNetworkMonitor(nullptr);
    set(true, false);
    EXPECT_FALSE(w->isReachable());
}

TEST_F(NetworkMonitorTest, systemMonitor_isFollowedWithoutFailing) {
    Reachability::followSystemNetworkMonitor();
    auto w = Reachability::forInternetConnection();
    // Compared with what the system's monitor says now, as the machine running the test may or may
    // not have a network.
    EXPECT_EQ(w->currentStatus(), Reachability::statusOf(g_network_monitor_get_default()));
}

} // namespace
} // namespace quoravel::platform
