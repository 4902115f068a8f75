#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {

// One snapshot of the values that identify a request. Immutable; main thread.
class QuoravelProperties {
public:
    virtual ~QuoravelProperties() = default;
    virtual const std::optional<std::string>& accessToken() const = 0;
    virtual const std::optional<std::string>& facebookAccessToken() const = 0;
    virtual const std::string& uuid() const = 0;
    virtual const std::string& device() const = 0;
    virtual const std::string& appVersion() const = 0;
    virtual const std::string& platform() const = 0;
    virtual const std::vector<std::string>& capabilities() const = 0;
    virtual std::map<std::string, std::string> headers() const = 0;

    // An empty token counts as logged in.
    bool isLoggedIn() const { return accessToken().has_value(); }
};

} // namespace quoravel
