#pragma once

#include "platform/foundation/Error.h"

#include <map>
#include <optional>
#include <string>

namespace quoravel {

// Where the streaming cache sends its errors and notices. Called on the
// cache's (main) thread; an implementation must not block for long, and
// nothing it does is reported back to the cache.
class Logger {
public:
    using UserInfo = std::map<std::string, std::string>;

    virtual ~Logger() = default;
    virtual void recordError(const platform::Error& error) = 0;
    virtual void recordError(const platform::Error& error, const std::optional<UserInfo>& userInfo) = 0;
    // `message` is written as it stands, never read as a format.
    virtual void logMessage(const std::string& message) = 0;
};

} // namespace quoravel
