#pragma once

#include "logging/Logger.h"

#include <memory>

namespace quoravel {

// Holds the streaming cache's optional logger. Stored once at launch and read
// at each logging step of the cache, all on the main thread; no instances.
class CacheSettings {
public:
    CacheSettings() = delete;

    // The stored logger, or null: every logging step of the cache is then skipped.
    static std::shared_ptr<Logger> logger();
    // Replaces (and releases) any logger stored before.
    static void setLogger(std::shared_ptr<Logger> logger);
};

} // namespace quoravel
