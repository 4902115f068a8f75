#pragma once

#include <functional>
#include <memory>

namespace quoravel {

// Watches whether the internet can be reached. Its callbacks may come on any
// thread; whoever installs them moves the work to the main loop. Owned by
// the one who made it; stopping the notifier (or releasing the watcher) ends
// the callbacks.
class NetworkWatcher {
public:
    virtual ~NetworkWatcher() = default;

    std::function<void()> onReachable;
    std::function<void()> onUnreachable;

    virtual bool isReachable() const = 0;
    virtual bool isReachableViaWiFi() const = 0;
    virtual bool isReachableViaWWAN() const = 0;
    // False when the notifier could not start; the callbacks then never come.
    virtual bool startNotifier() = 0;
    virtual void stopNotifier() = 0;
};

// Makes one watcher for the internet connection, or null when none can be made.
using NetworkWatcherMaker = std::function<std::unique_ptr<NetworkWatcher>()>;

} // namespace quoravel
