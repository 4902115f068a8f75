#pragma once

#include "platform/foundation/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// The element views of a native ad and whether a tap on each is taken.
struct NativeAdElement {
    std::weak_ptr<Object> view;
    std::optional<bool> tappable; // the call-to-action is registered without one
};
struct NativeAdElements {
    std::optional<NativeAdElement> title, body, callToAction, icon, cover;
};

// One native ad: its texts and image URLs, and the views the page placed
// for it. Main thread only.
class NativeAd : public Object {
public:
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> callToAction;
    std::optional<std::string> iconURL;
    // By orientation; 0 is the library's preferred one.
    std::vector<std::string> coverURLs;
    std::weak_ptr<Object> presentingViewController;

    std::optional<std::string> coverURL(int orientation = 0) const {
        if (orientation < 0 || orientation >= static_cast<int>(coverURLs.size()))
            return std::nullopt;
        return coverURLs[static_cast<std::size_t>(orientation)];
    }
    // Each call replaces the registration; kept for tests.
    void registerViews(NativeAdElements elements);
    const std::vector<NativeAdElements>& registrations() const { return registrations_; }

private:
    std::vector<NativeAdElements> registrations_;
};

} // namespace quoravel::platform
