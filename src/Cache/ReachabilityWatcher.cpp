#include "Cache/ReachabilityWatcher.h"

namespace quoravel {

ReachabilityWatcher::ReachabilityWatcher() : reachability_(platform::Reachability::forInternetConnection()) {}

NetworkWatcherMaker ReachabilityWatcher::maker() {
    return [] { return std::make_unique<ReachabilityWatcher>(); };
}

bool ReachabilityWatcher::startNotifier() {
    // The blocks read the callbacks when a transition comes, so callbacks
    // installed after the start are heard too.
    reachability_->reachableBlock = [this](platform::Reachability&) {
        if (onReachable)
            onReachable();
    };
    reachability_->unreachableBlock = [this](platform::Reachability&) {
        if (onUnreachable)
            onUnreachable();
    };
    return reachability_->startNotifier();
}

} // namespace quoravel
