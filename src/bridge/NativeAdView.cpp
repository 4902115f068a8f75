/*
 * Gets an ad from the shared library, reports it to the page and ties the page's element views to
 * it. Placement starts loading, which either uses an ad the library already holds or fetches and
 * comes back on the main loop; success ends in adLoaded, failure in an event with "success" 0.
 * Elements register on their own schedule, so ad and elements may arrive in either order:
 * tryRegisterElements runs after each arrival and acts once enough of them are there. From the
 * moment a wrapper exists, subview calls are redirected into it.
 */
#include "bridge/NativeAdView.h"

#include "bridge/NativeAdElementView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/NativeAd.h"
#include "platform/services/NativeAdLibrary.h"

#include <iostream>

namespace quoravel::bridge {

using platform::ui::AutoresizingMask;
using platform::ui::View;

NativeAdView::NativeAdView(platform::ScriptEventEmitter onAdLoad, PresentingController presentingController)
    : onAdLoad_(std::move(onAdLoad)), presentingController_(std::move(presentingController)) {}

// Removal leaves no superview and stops early. A view placed again with its ad keeps that ad and
// just offers its elements once more, instead of loading another.
void NativeAdView::didMoveToSuperview() {
    View::didMoveToSuperview();
    if (!superview())
        return;
    if (!nativeAd_)
        loadAd();
    else
        tryRegisterElements();
}

void NativeAdView::loadAd() {
    auto& library = platform::NativeAdLibrary::shared();
    // Needs both a result and a non-null ad in it; an error or a null ad leads to a fetch.
    if (auto held = library.nextNativeAd(); held && *held) {
        adLoaded(*held);
        return;
    }
    // A view placed again during a fetch must not start a second one. fetchCompleted clears the
    // flag on success and failure alike.
    if (fetching_)
        return;
    fetching_ = true;
    platform::NativeAdLibrary::FetchOptions options;
    if (presentingController_)
        options.presentingViewController = presentingController_();
    // Weak, so a fetch that outlives the view neither keeps it alive nor touches it.
    std::weak_ptr<NativeAdView> self = std::static_pointer_cast<NativeAdView>(shared_from_this());
    library.fetchNativeAds(options, [self](std::optional<platform::Error> error) {
        // The library may answer on any thread; views change on the main loop.
        platform::RunLoop::main().post([self, error = std::move(error)] {
            if (auto view = self.lock())
                view->fetchCompleted(error);
        });
    });
}

void NativeAdView::fetchCompleted(std::optional<platform::Error> error) {
    fetching_ = false;
    if (error) {
        std::cerr << error->text() << '\n';
        failed(*error);
        return;
    }
    setUserInteractionEnabled(false);
    // The fetch reports just an error or none; the ad itself is taken from the library here. That
    // can still come back empty, and then a NoAdHeld error is made unless the library gave one of
    // its own.
    auto next = platform::NativeAdLibrary::shared().nextNativeAd();
    if (!next || !*next) {
        failed(next ? platform::Error(platform::NativeAdLibrary::ErrorDomain, platform::NativeAdLibrary::NoAdHeld,
                                      "No native ad held")
                    : next.error());
        return;
    }
    adLoaded(*next);
}

// Changes nothing on the view, so one still without an ad tries again the next time it is placed.
void NativeAdView::failed(const platform::Error& error) {
    if (onAdLoad_)
        onAdLoad_("onAdLoad", {{"success", 0}, {"error", error.text()}});
}

void NativeAdView::adLoaded(std::shared_ptr<platform::NativeAd> ad) {
    // An ad that was already held did not go through this view's fetch options, so the presenter
    // is set on the ad itself.
    if (presentingController_)
        ad->presentingViewController = presentingController_();
    nativeAd_ = std::move(ad);
    // A further ad gets a fresh wrapper; the old one leaves the tree together with the subviews
    // inside it.
    if (wrapperView_)
        wrapperView_->removeFromSuperview();
    wrapperView_ = View::create({0, 0, bounds().width(), bounds().height()});
    wrapperView_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    wrapperView_->setAccessibilityIdentifier("native_ad_wrapper");
    // Calls the base directly, because the wrapper is this view's own child and not subject to the
    // redirection.
    View::addSubview(wrapperView_);

    // Optional parts become keys only when the ad has them. An ad with just a title "A" gives
    // {"success": 1, "title": "A"}.
    nlohmann::json event = {{"success", 1}};
    if (nativeAd_->title)
        event["title"] = *nativeAd_->title;
    if (nativeAd_->body)
        event["body"] = *nativeAd_->body;
    if (nativeAd_->callToAction)
        event["callToAction"] = *nativeAd_->callToAction;
    if (nativeAd_->iconURL)
        event["icon"] = *nativeAd_->iconURL;
    if (auto cover = nativeAd_->coverURL(0))
        event["coverImage"] = *cover;
    if (onAdLoad_)
        onAdLoad_("onAdLoad", std::move(event));
    // Elements may have registered before the ad came; their own attempts stopped at the missing
    // ad, so this one has to pick them up.
    tryRegisterElements();
}

// Without a wrapper the view hosts children itself. A wrapper that was taken out may have missed a
// resize, so it gets the current bounds before it goes back in.
View& NativeAdView::childHost() {
    if (!wrapperView_)
        return *this;
    if (wrapperView_->superview() != this) {
        wrapperView_->setFrame({0, 0, bounds().width(), bounds().height()});
        View::addSubview(wrapperView_);
    }
    return *wrapperView_;
}

// The wrapper itself goes to the base, since redirecting it would add it to itself. Subviews added
// before there was a wrapper stay direct children of this view.
void NativeAdView::addSubview(std::shared_ptr<View> view) {
    if (wrapperView_ && view != wrapperView_)
        childHost().addSubview(std::move(view));
    else
        View::addSubview(std::move(view));
}

// With a wrapper, the index counts among the wrapper's children, not this view's.
void NativeAdView::insertSubview(std::shared_ptr<View> view, std::size_t index) {
    if (wrapperView_ && view != wrapperView_)
        childHost().insertSubview(std::move(view), index);
    else
        View::insertSubview(std::move(view), index);
}

void NativeAdView::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
    if (wrapperView_ && view != wrapperView_)
        childHost().insertSubviewAbove(std::move(view), sibling);
    else
        View::insertSubviewAbove(std::move(view), sibling);
}

void NativeAdView::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
    if (wrapperView_ && view != wrapperView_)
        childHost().insertSubviewBelow(std::move(view), sibling);
    else
        View::insertSubviewBelow(std::move(view), sibling);
}

// Null for an unknown type, for one that never registered and for an element that is gone, as
// elements are held weakly.
std::shared_ptr<NativeAdElementView> NativeAdView::element(const std::string& type) const {
    if (type == "title")
        return title_.lock();
    if (type == "body")
        return body_.lock();
    if (type == "callToAction")
        return callToAction_.lock();
    if (type == "icon")
        return icon_.lock();
    if (type == "cover")
        return cover_.lock();
    return nullptr;
}

// A later element of the same type replaces the earlier one. An unknown type is ignored and starts
// no attempt.
void NativeAdView::registerElement(const std::shared_ptr<NativeAdElementView>& element) {
    const auto& type = element->elementType();
    if (type == "title")
        title_ = element;
    else if (type == "body")
        body_ = element;
    else if (type == "callToAction")
        callToAction_ = element;
    else if (type == "icon")
        icon_ = element;
    else if (type == "cover")
        cover_ = element;
    else
        return;
    tryRegisterElements();
}

void NativeAdView::tryRegisterElements() {
    if (!nativeAd_)
        return;
    // Locked once and held to the end, so no element can vanish between the check and the
    // handover.
    auto title = title_.lock(), body = body_.lock(), callToAction = callToAction_.lock(), icon = icon_.lock(),
         cover = cover_.lock();
    // Wait for an element for each text and the icon the ad has; the cover
    // never holds the others up.
    if ((nativeAd_->title && !title) || (nativeAd_->body && !body) || (nativeAd_->callToAction && !callToAction) ||
        (nativeAd_->iconURL && !icon))
        return;
    // An ad with a title and a cover is handed over as soon as the title element is there. When
    // the cover element registers later, this runs again and passes the whole set anew.
    platform::NativeAdElements elements;
    auto with = [](const std::shared_ptr<NativeAdElementView>& view) {
        return platform::NativeAdElement{std::weak_ptr<platform::Object>(view), view->tappable()};
    };
    if (title)
        elements.title = with(title);
    if (body)
        elements.body = with(body);
    // The element's tappable property is not passed on for the call to action; nullopt leaves it
    // unstated.
    if (callToAction)
        elements.callToAction = platform::NativeAdElement{std::weak_ptr<platform::Object>(callToAction), std::nullopt};
    if (icon)
        elements.icon = with(icon);
    if (cover)
        elements.cover = with(cover);
    nativeAd_->registerViews(std::move(elements));
}

} // namespace quoravel::bridge
