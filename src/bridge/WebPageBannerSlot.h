#pragma once

#include "bridge/BannerAdView.h"

#include <functional>
#include <memory>
#include <string>

namespace quoravel::bridge {

// The banner ad slot at the top of a service web page: a banner view inside
// the web view's scrolling content, hidden until the page's script asks
// for an ad. The row of the layout (ad unit, size, offset from the top) is
// chosen once, by the page's width at set-up; the padding the page is told
// when an ad arrives follows the page's width at that moment.
//
// Main thread only. The page host owns the slot; the slot owns the banner
// view, which its scroll container also holds once set up.
class WebPageBannerSlot : public platform::BannerAdDelegate,
                          public std::enable_shared_from_this<WebPageBannerSlot> {
public:
    enum class Unit { Phone, Tablet };
    struct Layout {
        Unit unit;
        double width;
        double height;
        double top;
        int padding;
    };
    static constexpr double fadeInSeconds = 0.2;
    // Where the two ad-unit paths are configured: a dictionary with "phone"
    // and "tablet" texts in the app's configuration.
    static constexpr const char* adUnitsKey = "Banner Ad Units";

    static Layout layoutForWidth(double pageWidth);
    static int paddingForWidth(double pageWidth) { return layoutForWidth(pageWidth).padding; }
    // The configured ad-unit path; empty (with a log line) when missing.
    static std::string adUnitPath(Unit unit);

    // The width of the page's view now.
    using PageWidth = std::function<double()>;
    // Tells the page how much room the banner takes ("native_ad_padding").
    using SendPadding = std::function<void(int padding)>;

    static std::shared_ptr<WebPageBannerSlot> create();

    const std::shared_ptr<BannerAdView>& adView() const { return adView_; }
    // The row chosen at set-up; none before.
    const std::optional<Layout>& layout() const { return layout_; }

    // Places the hidden banner in `scrollContainer` by the row of
    // `pageWidth()` now, and remembers how to measure the page and tell it
    // the padding later. `rootViewController` is the page (held weakly).
    void setUp(platform::ui::View& scrollContainer, PageWidth pageWidth, SendPadding sendPadding,
               std::weak_ptr<platform::Object> rootViewController);
    // The page asked for an ad: show the banner and start a new request.
    void show();

    void bannerDidReceiveAd(platform::BannerAd& banner) override;
    void bannerDidFailToReceiveAd(platform::BannerAd& banner, const platform::Error& error) override;

    WebPageBannerSlot();

private:
    std::shared_ptr<BannerAdView> adView_;
    std::optional<Layout> layout_;
    PageWidth pageWidth_;
    SendPadding sendPadding_;
};

} // namespace quoravel::bridge
