#pragma once

#include "platform/services/ServiceLog.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quoravel::platform {

// Stand-in for the search engine's app-indexing library, which links the
// app's store item to its web pages. A desktop has no such library, so a
// registration is only kept and appended to "AppIndexing.log". One shared
// instance; it locks, so any thread may read it.
class AppIndexing {
public:
    static AppIndexing& shared();

    // Registers the app under its numeric store item identifier.
    void registerApp(std::uint64_t storeItemId);
    // The identifiers registered, in order (tests).
    std::vector<std::uint64_t> registrations() const;
    std::filesystem::path logFile() const { return log_.path(); }
    void reset();

private:
    AppIndexing() : log_("AppIndexing.log") {}

    mutable std::mutex mutex_;
    std::vector<std::uint64_t> registrations_;
    ServiceLog log_;
};

} // namespace quoravel::platform
