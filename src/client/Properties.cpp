/*
 * Stores the values that identify a request and turns them into HTTP headers; headers builds a new
 * map on each call and takes the capability list from joinedCapabilities as one string.
 */
#include "client/Properties.h"

namespace quoravel {

Properties::Properties(std::optional<std::string> accessToken, std::optional<std::string> facebookAccessToken,
                       std::string uuid, std::string device, std::string appVersion, std::string platform,
                       std::vector<std::string> capabilities)
    : accessToken_(std::move(accessToken)), facebookAccessToken_(std::move(facebookAccessToken)),
      uuid_(std::move(uuid)), device_(std::move(device)), appVersion_(std::move(appVersion)),
      platform_(std::move(platform)), capabilities_(std::move(capabilities)) {}

std::string Properties::joinedCapabilities() const {
    std::string joined;
    // The comma goes before every item but the first: {"a", "b"} gives "a,b", and an empty list
    // gives an empty string.
    for (std::size_t i = 0; i < capabilities_.size(); ++i)
        joined += (i ? "," : "") + capabilities_[i];
    return joined;
}

std::map<std::string, std::string> Properties::headers() const {
    std::map<std::string, std::string> headers{{"X-QUORAVEL-DEVICE-ID", uuid_},
                                               {"X-QUORAVEL-DEVICE", device_},
                                               {"X-QUORAVEL-VERSION", appVersion_},
                                               {"X-QUORAVEL-PLATFORM", platform_},
                                               {"X-QUORAVEL-CAPABILITIES", joinedCapabilities()}};
    // A missing token leaves its header out, whereas an empty token still adds one with an empty
    // value.
    if (accessToken_)
        headers["X-QUORAVEL-ACCESSTOKEN"] = *accessToken_;
    if (facebookAccessToken_)
        headers["X-QUORAVEL-FB-ACCESSTOKEN"] = *facebookAccessToken_;
    return headers;
}

} // namespace quoravel
