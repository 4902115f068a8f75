/*
 * Places a banner in a page's scrolling content and reveals it on request. setUp must come before
 * show: it hides the view, picks the ad unit and fixes size and position by constraints. show then
 * starts a request, and its result comes back through the delegate methods, where an arrival sends
 * the padding to the page and fades the banner in.
 */
#include "bridge/WebPageBannerSlot.h"

#include "client/Settings.h"
#include "logging/Log.h"

#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::bridge {

using platform::ui::View;
using platform::ui::layout::ConstraintBuilder;

// Padding is the top offset plus the banner height: 15 + 90 = 105 on wide pages, 10 + 50 = 60 on
// phones. At 320 or less the offset is dropped, leaving 50. A width of 727 still gets the phone
// row.
WebPageBannerSlot::Layout WebPageBannerSlot::layoutForWidth(double pageWidth) {
    if (pageWidth >= 728)
        return {Unit::Tablet, 728, 90, 15, 105};
    if (pageWidth > 320)
        return {Unit::Phone, 320, 50, 10, 60};
    return {Unit::Phone, 320, 50, 0, 50};
}

std::string WebPageBannerSlot::adUnitPath(Unit unit) {
    const auto& plist = Settings::sharedPlist();
    const char* key = unit == Unit::Tablet ? "tablet" : "phone";
    auto units = plist.find(adUnitsKey);
    if (units != plist.end() && units->is_object()) {
        auto path = units->find(key);
        if (path != units->end() && path->is_string())
            return path->get<std::string>();
    }
    Log::warning(std::string("no banner ad unit configured for ") + key);
    return {};
}

WebPageBannerSlot::WebPageBannerSlot() : adView_(BannerAdView::create(platform::BannerAd::StandardSize)) {}

// The delegate is set here and not in the constructor, because an object has no shared pointer to
// itself until make_shared returns.
std::shared_ptr<WebPageBannerSlot> WebPageBannerSlot::create() {
    auto slot = std::make_shared<WebPageBannerSlot>();
    slot->adView_->setDelegate(slot);
    return slot;
}

void WebPageBannerSlot::setUp(View& scrollContainer, PageWidth pageWidth, SendPadding sendPadding,
                              std::weak_ptr<platform::Object> rootViewController) {
    pageWidth_ = std::move(pageWidth);
    sendPadding_ = std::move(sendPadding);
    adView_->banner().rootViewController = std::move(rootViewController);
    adView_->setHidden(true);
    adView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    scrollContainer.addSubview(adView_);

    // Without a way to measure the page the width counts as 0, which picks the narrowest phone
    // row.
    auto layout = layoutForWidth(pageWidth_ ? pageWidth_() : 0);
    layout_ = layout;
    adView_->banner().adUnit = adUnitPath(layout.unit);
    ConstraintBuilder(*adView_).width().plus(layout.width).install();
    ConstraintBuilder(*adView_).height().plus(layout.height).install();
    ConstraintBuilder(*adView_).top().to(scrollContainer).plus(layout.top).install();
    ConstraintBuilder(*adView_).centerX().to(scrollContainer).install();
}

void WebPageBannerSlot::show() {
    adView_->setHidden(false);
    adView_->banner().loadRequest();
}

void WebPageBannerSlot::bannerDidReceiveAd(platform::BannerAd&) {
    int padding = paddingForWidth(pageWidth_ ? pageWidth_() : 0);
    if (sendPadding_)
        sendPadding_(padding);
    // Made transparent first so that the animation has something to fade from; each later ad fades
    // in again the same way.
    adView_->setAlpha(0);
    std::weak_ptr<BannerAdView> weak = adView_;
    View::animate(fadeInSeconds, [weak] {
        if (auto view = weak.lock())
            view->setAlpha(1);
    });
}

// A failure is only logged: no padding is sent, and the view stays unhidden as show left it.
void WebPageBannerSlot::bannerDidFailToReceiveAd(platform::BannerAd&, const platform::Error& error) {
    Log::error(error.description);
}

} // namespace quoravel::bridge
