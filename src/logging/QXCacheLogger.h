#pragma once

#include "logging/Logger.h"

namespace quoravel {

// The streaming cache's logger in this app: errors become non-fatal error
// reports of the crash reporter, messages become lines of its log. Holds no
// state; safe from any thread because the crash reporter is.
class QXCacheLogger final : public Logger {
public:
    void recordError(const platform::Error& error) override;
    void recordError(const platform::Error& error, const std::optional<UserInfo>& userInfo) override;
    void logMessage(const std::string& message) override;
};

} // namespace quoravel
