#pragma once

#include "logging/Logger.h"

#include <cstdint>
#include <memory>
#include <string>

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
    // Logs through the stored logger; nothing without one.
    static void log(const std::string& message);

    // An item's metadata is a few lines; anything near this is not ours.
    static constexpr std::uint64_t maxMetadataBytes = 16 * 1024 * 1024;
};

} // namespace quoravel
