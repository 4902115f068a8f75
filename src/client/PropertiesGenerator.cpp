/*
 * Collects the current tokens, device, version and capability values into a new Properties object
 * on each generate call, so a changed token shows up in the next snapshot and not in earlier ones.
 */
#include "client/PropertiesGenerator.h"

#include "client/AppProperties.h"
#include "client/Properties.h"
#include "client/Settings.h"

#include <sys/utsname.h>

namespace quoravel {

std::string QVIO::platform() {
    struct utsname name {};
    // A failed uname gives an empty device name, not an error.
    if (uname(&name) != 0)
        return {};
    return name.machine;
}

std::shared_ptr<QuoravelProperties> PropertiesGenerator::generate() {
    auto accessToken = AppProperties::currentAccessToken();
    std::optional<std::string> facebookToken = AppProperties::facebookAccessToken();
    auto uuid = AppProperties::deviceUUID();
    auto device = QVIO::platform();
    auto appVersion = AppProperties::appVersion();
    // A build without a list of texts there sends no capabilities rather
    // than stopping every request.
    std::vector<std::string> capabilities;
    const auto& plist = Settings::sharedInstance().plist();
    // Items that are no strings are skipped: ["a", 3, "b"] gives "a" and "b".
    if (auto it = plist.find("Capabilities"); it != plist.end() && it->is_array())
        for (const auto& item : *it)
            if (item.is_string())
                capabilities.push_back(item.get<std::string>());
    return std::make_shared<Properties>(std::move(accessToken), std::move(facebookToken), std::move(uuid),
                                        std::move(device), std::move(appVersion), "iphone", std::move(capabilities));
}

} // namespace quoravel
