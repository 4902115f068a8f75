#include "bridge/BannerAdView.h"

#include "platform/ui/Color.h"
#include "views/HexColor.h"

namespace quoravel::bridge {

using namespace platform::ui;

BannerAdView::BannerAdView(platform::BannerAd::Size size)
    : View(Rect{0, 0, size.width, size.height}), banner_(std::make_shared<platform::BannerAd>(size)),
      label_(Label::create()) {
    setBackgroundColor(Color::clear());
    setAccessibilityIdentifier("banner_ad");
    label_->setText("Ad");
    label_->setTextAlignment(TextAlignment::Center);
    label_->setHidden(true);
    addSubview(label_);
}

void BannerAdView::bannerDidReceiveAd(platform::BannerAd& banner) {
    setBackgroundColor(views::HexColor::literal("#dde3e8"));
    label_->setHidden(false);
    if (auto d = delegate_.lock())
        d->bannerDidReceiveAd(banner);
}

void BannerAdView::bannerDidFailToReceiveAd(platform::BannerAd& banner, const platform::Error& error) {
    if (auto d = delegate_.lock())
        d->bannerDidFailToReceiveAd(banner, error);
}

void BannerAdView::layoutSubviews() { label_->setFrame(bounds()); }

} // namespace quoravel::bridge
