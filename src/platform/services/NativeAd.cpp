/*
 * Logs which views a native ad was given, then appends them to the ad's list of registrations.
 */
#include "platform/services/NativeAd.h"

#include "platform/services/ServiceLog.h"

#include <cstdio>

namespace quoravel::platform {

namespace {
void appendToNativeAdLog(const nlohmann::json& entry) {
    // Opened on the first call and reused; a failed append is only reported on standard error, so
    // the registration still goes ahead.
    static ServiceLog log("Ads.log");
    if (auto written = log.append(entry); !written)
        std::fprintf(stderr, "NativeAd: %s\n", written.error().text().c_str());
}
} // namespace

void NativeAd::registerViews(NativeAdElements elements) {
    // Starts as an array so that no views logs [], not null; title and icon alone give
    // ["title","icon"].
    nlohmann::json roles = nlohmann::json::array();
    for (auto [name, element] : {std::pair{"title", &elements.title}, std::pair{"body", &elements.body},
                                 std::pair{"callToAction", &elements.callToAction}, std::pair{"icon", &elements.icon},
                                 std::pair{"cover", &elements.cover}})
        if (*element)
            roles.push_back(name);
    appendToNativeAdLog({{"kind", "native_ad_register_views"}, {"title", title.value_or("")}, {"roles", roles}});
    registrations_.push_back(std::move(elements));
}

} // namespace quoravel::platform
