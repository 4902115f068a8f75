#pragma once

#include "bridge/WebBridgeHandler.h"
#include "bridge/WebPageBannerSlot.h"

#include <memory>

namespace quoravel {

// "show_native_ad": shows the page's banner and starts a new ad request,
// every time, whatever the data; never answers. Keeps the banner slot
// alive as long as the bridge keeps the handler. Main thread only.
class ShowNativeAdHandler : public WebBridgeHandler {
public:
    explicit ShowNativeAdHandler(std::shared_ptr<WebPageBannerSlot> adView) : adView_(std::move(adView)) {}
    std::string handlerName() const override { return "show_native_ad"; }
    void handle(std::optional<nlohmann::json> data, Callback callback) override;

private:
    std::shared_ptr<WebPageBannerSlot> adView_;
};

} // namespace quoravel
