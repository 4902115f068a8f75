#pragma once

#include <functional>
#include <memory>

typedef struct _GNetworkMonitor GNetworkMonitor;

namespace quoravel::platform {

enum class NetworkStatus { NotReachable, ReachableViaWiFi, ReachableViaWWAN };

namespace detail {
struct ReachabilityState;
}

// Watches whether the internet can be reached. The status is one
// process-wide value. It starts reachable over Wi-Fi; once the program
// follows the system's network monitor (`followSystemNetworkMonitor`, at
// start-up) it comes from GIO: no network is not reachable, a metered
// network counts as the cellular kind (WWAN), any other as Wi-Fi. A test
// raises transitions itself (`raise`) or follows a monitor of its own.
// Each watcher hears the transitions after its notifier
// has started, on the thread that raised them, until it stops or is released;
// whoever installs the callbacks moves their work to the main loop. Any
// thread may call any member; install the callbacks before `startNotifier`.
// A callback must not release its own watcher.
class Reachability {
public:
    // A watcher for the internet connection.
    static std::unique_ptr<Reachability> forInternetConnection();
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // Called when the status becomes reachable (over either radio) and when it
    // becomes unreachable. A change between Wi-Fi and WWAN counts as reachable.
    std::function<void(Reachability&)> reachableBlock;
    std::function<void(Reachability&)> unreachableBlock;

    NetworkStatus currentStatus() const;
    bool isReachable() const { return currentStatus() != NetworkStatus::NotReachable; }
    bool isReachableViaWiFi() const { return currentStatus() == NetworkStatus::ReachableViaWiFi; }
    bool isReachableViaWWAN() const { return currentStatus() == NetworkStatus::ReachableViaWWAN; }

    // True once the watcher hears transitions; a second start changes nothing.
    bool startNotifier();
    void stopNotifier();

    // Moves the process-wide status to `status` and tells every started
    // watcher; raising the status it already has tells nobody.
    static void raise(NetworkStatus status);

    // Takes the status from GIO's default network monitor now and at each of
    // its changes. The monitor tells its changes on GLib's default main
    // context, which must be iterated on the main thread; transitions are
    // then raised there.
    static void followSystemNetworkMonitor();
    // The same with a given monitor (a reference is taken); null stops
    // following and leaves the status where it is.
    static void followNetworkMonitor(GNetworkMonitor* monitor);
    // The status a monitor's state gives.
    static NetworkStatus statusOf(GNetworkMonitor* monitor);

private:
    Reachability();
    std::shared_ptr<detail::ReachabilityState> state_;
};

} // namespace quoravel::platform
