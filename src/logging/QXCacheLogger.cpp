/*
 * Passes the cache's errors and messages to the shared crash reporter, cleaning message text on
 * the way.
 */
#include "logging/QXCacheLogger.h"

#include "platform/foundation/LoggableText.h"
#include "platform/services/CrashReporter.h"

namespace quoravel {

void QXCacheLogger::recordError(const platform::Error& error) {
    platform::CrashReporter::shared().recordError(error);
}

void QXCacheLogger::recordError(const platform::Error& error, const std::optional<UserInfo>& userInfo) {
    std::optional<nlohmann::json> additional;
    // Absent user info stays absent, while an empty map becomes an empty JSON object, so the two
    // remain distinguishable.
    if (userInfo)
        additional = nlohmann::json(*userInfo);
    platform::CrashReporter::shared().recordError(error, std::move(additional));
}

// A message may carry a response's description, with its address.
void QXCacheLogger::logMessage(const std::string& message) {
    platform::CrashReporter::shared().log(platform::loggableText(message));
}

} // namespace quoravel
