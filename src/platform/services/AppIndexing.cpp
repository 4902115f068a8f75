/*
 * Keeps registered store item identifiers in call order and logs each one under the same lock.
 * Repeated identifiers are kept as separate entries.
 */
#include "platform/services/AppIndexing.h"

#include <cstdio>

namespace quoravel::platform {

AppIndexing& AppIndexing::shared() {
    static AppIndexing instance;
    return instance;
}

void AppIndexing::registerApp(std::uint64_t storeItemId) {
    std::lock_guard lock(mutex_);
    registrations_.push_back(storeItemId);
    if (auto written = log_.append({{"kind", "register_app"}, {"store_item_id", storeItemId}}); !written)
        std::fprintf(stderr, "AppIndexing: %s\n", written.error().text().c_str());
}

std::vector<std::uint64_t> AppIndexing::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

// Clears the list in memory only; the log file keeps its entries.
void AppIndexing::reset() {
    std::lock_guard lock(mutex_);
    registrations_.clear();
}

} // namespace quoravel::platform
