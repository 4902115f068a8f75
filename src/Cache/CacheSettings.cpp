/*
 * Keeps one process-wide logger behind a function-local static, created on first use.
 */
#include "Cache/CacheSettings.h"

namespace quoravel {

namespace {
std::shared_ptr<Logger>& storedLogger() {
    static std::shared_ptr<Logger> logger;
    return logger;
}
} // namespace

std::shared_ptr<Logger> CacheSettings::logger() {
    return storedLogger();
}

void CacheSettings::setLogger(std::shared_ptr<Logger> logger) {
    storedLogger() = std::move(logger);
}

void CacheSettings::log(const std::string& message) {
    // The local copy keeps the logger alive even if logMessage replaces the stored one.
    if (auto logger = storedLogger())
        logger->logMessage(message);
}

} // namespace quoravel
