#pragma once

#include "platform/services/BannerAd.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <memory>

namespace quoravel::bridge {

// Shows one banner ad: the view the banner-ad library would give, over our
// stand-in `BannerAd`. Without an ad it is empty (clear); with one it shows
// the creative's place as a framed band. Main thread only; owns its banner.
class BannerAdView : public platform::ui::View, public platform::BannerAdDelegate {
public:
    explicit BannerAdView(platform::BannerAd::Size size);
    static std::shared_ptr<BannerAdView> create(platform::BannerAd::Size size) {
        auto view = std::make_shared<BannerAdView>(size);
        view->banner_->delegate = view;
        return view;
    }

    platform::BannerAd& banner() { return *banner_; }
    const std::shared_ptr<platform::BannerAd>& bannerObject() const { return banner_; }

    // Who hears how requests end (held weakly); the view keeps its own look
    // in step and passes the call on.
    void setDelegate(std::weak_ptr<platform::BannerAdDelegate> delegate) { delegate_ = std::move(delegate); }

    void bannerDidReceiveAd(platform::BannerAd& banner) override;
    void bannerDidFailToReceiveAd(platform::BannerAd& banner, const platform::Error& error) override;

    void layoutSubviews() override;

private:
    std::shared_ptr<platform::BannerAd> banner_;
    std::shared_ptr<platform::ui::Label> label_;
    std::weak_ptr<platform::BannerAdDelegate> delegate_;
};

} // namespace quoravel::bridge
