#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/script/ScriptViewManager.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>

namespace quoravel::platform {
class NativeAd;
}

namespace quoravel::bridge {

class NativeAdElementView;

// A native ad that a page places: once in a window's tree it takes an ad
// from the mediation library (fetching one when none is held), shows the
// ad's wrapper view over its whole area and tells the page "onAdLoad". The
// page's element views inside it go into the wrapper; once every element
// the ad has texts or an icon for is there, they are handed to the ad.
// Main thread only.
class NativeAdView : public platform::ui::View, public platform::Object {
public:
    // Who presents what the ad opens (the root container); asked at load.
    using PresentingController = std::function<std::shared_ptr<platform::Object>()>;

    NativeAdView(platform::ScriptEventEmitter onAdLoad, PresentingController presentingController);

    void didMoveToSuperview() override;
    // While there is a wrapper view, subviews go into it.
    void addSubview(std::shared_ptr<platform::ui::View> view) override;
    void insertSubview(std::shared_ptr<platform::ui::View> view, std::size_t index) override;
    void insertSubviewAbove(std::shared_ptr<platform::ui::View> view, const platform::ui::View* sibling) override;
    void insertSubviewBelow(std::shared_ptr<platform::ui::View> view, const platform::ui::View* sibling) override;

    // Called by an element (a turn after it was placed inside this view).
    void registerElement(const std::shared_ptr<NativeAdElementView>& element);

    const std::shared_ptr<platform::NativeAd>& nativeAd() const { return nativeAd_; }
    const std::shared_ptr<platform::ui::View>& wrapperView() const { return wrapperView_; }
    std::shared_ptr<NativeAdElementView> element(const std::string& elementType) const;

private:
    void loadAd();
    void fetchCompleted(std::optional<platform::Error> error);
    void adLoaded(std::shared_ptr<platform::NativeAd> ad);
    void failed(const platform::Error& error);
    void tryRegisterElements();
    // The wrapper back in place after a re-render took it out.
    platform::ui::View& childHost();

    platform::ScriptEventEmitter onAdLoad_;
    PresentingController presentingController_;
    std::shared_ptr<platform::NativeAd> nativeAd_;
    std::shared_ptr<platform::ui::View> wrapperView_;
    std::weak_ptr<NativeAdElementView> title_, body_, callToAction_, icon_, cover_;
    bool fetching_ = false;
};

} // namespace quoravel::bridge
