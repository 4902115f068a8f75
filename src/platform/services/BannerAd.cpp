/*
 * Tracks one open ad request per banner and reports its answer to the delegate; all banners share
 * one log.
 */
#include "platform/services/BannerAd.h"

#include "platform/services/ServiceLog.h"

#include <cstdio>

namespace quoravel::platform {

namespace {
void appendToBannerLog(const nlohmann::json& entry) {
    static ServiceLog log("Ads.log");
    if (auto written = log.append(entry); !written)
        std::fprintf(stderr, "BannerAd: %s\n", written.error().text().c_str());
}
} // namespace

void BannerAd::loadRequest() {
    openRequest_ = true;
    // Counts replaced requests too.
    ++requests_;
    appendToBannerLog({{"kind", "banner_request"}, {"ad_unit", adUnit}, {"width", size_.width}, {"height", size_.height}});
}

bool BannerAd::answerNextRequest(std::optional<Error> error) {
    if (!openRequest_)
        return false;
    // Closed before the delegate is told, so a loadRequest made inside the callback stays open.
    openRequest_ = false;
    appendToBannerLog({{"kind", "banner_answer"}, {"ad_unit", adUnit}, {"received", !error}});
    auto d = delegate.lock();
    // An error leaves hasAd_ alone, so an ad received earlier still counts.
    if (!error)
        hasAd_ = true;
    if (d) {
        if (error)
            d->bannerDidFailToReceiveAd(*this, *error);
        else
            d->bannerDidReceiveAd(*this);
    }
    return true;
}

} // namespace quoravel::platform
