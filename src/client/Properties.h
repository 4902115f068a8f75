/*
 * Holds one fixed set of request identification values behind the QuoravelProperties interface.
 * The constructor fills the members, no method changes them, and the getters hand out references
 * into the object, so a caller must keep the object alive while using one.
 */
#pragma once

#include "client/QuoravelProperties.h"

namespace quoravel {

// The snapshot a PropertiesGenerator makes. Immutable; main thread.
class Properties final : public QuoravelProperties {
public:
    // Four plain strings stand side by side here, so arguments in the wrong order still compile.
    Properties(std::optional<std::string> accessToken, std::optional<std::string> facebookAccessToken,
               std::string uuid, std::string device, std::string appVersion, std::string platform,
               std::vector<std::string> capabilities);

    const std::optional<std::string>& accessToken() const override { return accessToken_; }
    const std::optional<std::string>& facebookAccessToken() const override { return facebookAccessToken_; }
    const std::string& uuid() const override { return uuid_; }
    const std::string& device() const override { return device_; }
    const std::string& appVersion() const override { return appVersion_; }
    const std::string& platform() const override { return platform_; }
    const std::vector<std::string>& capabilities() const override { return capabilities_; }
    // Never holds "Accept-Encoding".
    std::map<std::string, std::string> headers() const override;

    std::string joinedCapabilities() const;

private:
    // No value means no token; an empty string counts as one.
    std::optional<std::string> accessToken_;
    std::optional<std::string> facebookAccessToken_;
    std::string uuid_;
    std::string device_;
    std::string appVersion_;
    std::string platform_;
    std::vector<std::string> capabilities_;
};

} // namespace quoravel
