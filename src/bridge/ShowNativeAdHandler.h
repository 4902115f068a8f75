#pragma once

#include "bridge/WebBridgeHandler.h"
#include "bridge/WebPageBannerSlot.h"

#include <memory>

namespace quoravel::bridge {

// "show_native_ad": shows the page's banner and starts a new ad request,
// every time, whatever the data; never answers. Keeps the banner slot
// alive as long as the bridge keeps the handler. Main thread only.
class ShowNativeAdHandler : public WebBridgeHandler {
public:
    explicit ShowNativeAdHandler(std::shared_ptr<WebPageBannerSlot> adView) : adView_(std::move(adView)) {}
    const std::string& handlerName() const override { return name_; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::string name_ = "show_native_ad";
    std::shared_ptr<WebPageBannerSlot> adView_;
};

} // namespace quoravel::bridge
