#pragma once

#include "Cache/NetworkWatcher.h"
#include "platform/net/Reachability.h"

#include <memory>

namespace quoravel {

// The cache's network watcher over the platform's reachability watcher: its
// callbacks come on whichever thread raised the transition (the segment
// posts them to the main loop). Owned by its segment.
class ReachabilityWatcher final : public NetworkWatcher {
public:
    ReachabilityWatcher();
    // A maker for the cache's segment factories (DataCache::setNetworkWatcherMaker).
    static NetworkWatcherMaker maker();

    bool isReachable() const override { return reachability_->isReachable(); }
    bool isReachableViaWiFi() const override { return reachability_->isReachableViaWiFi(); }
    bool isReachableViaWWAN() const override { return reachability_->isReachableViaWWAN(); }
    bool startNotifier() override;
    void stopNotifier() override { reachability_->stopNotifier(); }

private:
    std::unique_ptr<platform::Reachability> reachability_;
};

} // namespace quoravel
