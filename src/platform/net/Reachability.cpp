/*
 * Keeps one process-wide network status and tells started watchers when it changes. A
 * GNetworkMonitor's signals are turned into a status by statusOf and passed to raise, which stores
 * it and runs each watcher's callback on the calling thread. Watchers are listed by weak
 * references to a shared state, so the list keeps none of them alive. The registry, each watcher's
 * state and the monitor link have a mutex each.
 */
#include "platform/net/Reachability.h"

#include <gio/gio.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace quoravel::platform {

namespace detail {

// What a transition reaches: shared with the registry, so a watcher released
// while a transition is being told is never touched after it is gone.
struct ReachabilityState {
    Reachability* owner = nullptr;
    std::mutex mutex; // guards `owner` against release during a callback
    std::function<void(Reachability&)> reachable;
    std::function<void(Reachability&)> unreachable;
};

} // namespace detail

namespace {

struct Registry {
    std::mutex mutex;
    // Holds until a monitor reports otherwise, so a first report of this same value tells nobody.
    NetworkStatus status = NetworkStatus::ReachableViaWiFi;
    std::vector<std::weak_ptr<detail::ReachabilityState>> started;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

Reachability::Reachability() : state_(std::make_shared<detail::ReachabilityState>()) {
    state_->owner = this;
}

Reachability::~Reachability() {
    stopNotifier();
    // Waits for a callback running on another thread; a raise that already copied this state then
    // finds no owner and skips it.
    std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
}

std::unique_ptr<Reachability> Reachability::forInternetConnection() {
    return std::unique_ptr<Reachability>(new Reachability());
}

NetworkStatus Reachability::currentStatus() const {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.status;
}

bool Reachability::startNotifier() {
    {
        // The callbacks are copied, so a block assigned later takes effect only at the next
        // startNotifier, which refreshes the copies even when the watcher is already listed.
        std::lock_guard lock(state_->mutex);
        state_->reachable = reachableBlock;
        state_->unreachable = unreachableBlock;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& weak : r.started)
        if (weak.lock() == state_)
            return true;
    r.started.push_back(state_);
    return true;
}

void Reachability::stopNotifier() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Entries whose watcher state has expired are swept out too.
    std::erase_if(r.started, [&](const auto& weak) {
        auto state = weak.lock();
        return !state || state == state_;
    });
}

void Reachability::raise(NetworkStatus status) {
    auto& r = registry();
    std::vector<std::shared_ptr<detail::ReachabilityState>> told;
    bool nowReachable = status != NetworkStatus::NotReachable;
    {
        std::lock_guard lock(r.mutex);
        // Any change of value counts: going from WiFi to WWAN runs the reachable callback again.
        if (r.status == status)
            return;
        r.status = status;
        // Strong references are gathered under the registry's lock and told after its release, so
        // a callback may call currentStatus or stopNotifier, which take that lock.
        for (auto& weak : r.started)
            if (auto state = weak.lock())
                told.push_back(std::move(state));
    }
    for (auto& state : told) {
        std::lock_guard lock(state->mutex);
        if (!state->owner)
            continue;
        auto& block = nowReachable ? state->reachable : state->unreachable;
        if (block)
            block(*state->owner);
    }
}

namespace {

struct MonitorLink {
    std::mutex mutex;
    GNetworkMonitor* monitor = nullptr;
    gulong changed = 0;
    gulong metered = 0;
};

MonitorLink& monitorLink() {
    static MonitorLink link;
    return link;
}

void monitorChanged(GNetworkMonitor* monitor) { Reachability::raise(Reachability::statusOf(monitor)); }

} // namespace

NetworkStatus Reachability::statusOf(GNetworkMonitor* monitor) {
    if (!g_network_monitor_get_network_available(monitor))
        return NetworkStatus::NotReachable;
    // The choice rests on metering alone: a metered Wi-Fi link counts as WWAN.
    return g_network_monitor_get_network_metered(monitor) ? NetworkStatus::ReachableViaWWAN
                                                          : NetworkStatus::ReachableViaWiFi;
}

void Reachability::followSystemNetworkMonitor() { followNetworkMonitor(g_network_monitor_get_default()); }

void Reachability::followNetworkMonitor(GNetworkMonitor* monitor) {
    auto& link = monitorLink();
    {
        std::lock_guard lock(link.mutex);
        // The handlers go before the reference, while the monitor is sure to exist.
        if (link.monitor) {
            g_signal_handler_disconnect(link.monitor, link.changed);
            g_signal_handler_disconnect(link.monitor, link.metered);
            g_object_unref(link.monitor);
            link.monitor = nullptr;
        }
        // Null only ends the following; the last status stays.
        if (!monitor)
            return;
        link.monitor = G_NETWORK_MONITOR(g_object_ref(monitor));
        link.changed = g_signal_connect(monitor, "network-changed",
                                        G_CALLBACK(+[](GNetworkMonitor* m, gboolean, gpointer) { monitorChanged(m); }),
                                        nullptr);
        link.metered = g_signal_connect(monitor, "notify::network-metered",
                                        G_CALLBACK(+[](GNetworkMonitor* m, GParamSpec*, gpointer) { monitorChanged(m); }),
                                        nullptr);
    }
    // The signals tell only of later changes, so the present status is raised once here, after the
    // link's lock is released.
    monitorChanged(monitor);
}

} // namespace quoravel::platform
