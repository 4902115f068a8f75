#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

class BannerAd;

// Hears how an ad request ended; main thread.
class BannerAdDelegate {
public:
    virtual ~BannerAdDelegate() = default;
    virtual void bannerDidReceiveAd(BannerAd& banner) = 0;
    virtual void bannerDidFailToReceiveAd(BannerAd& banner, const Error& error) = 0;
};

// Stand-in for the banner-ad library's banner: its size, ad unit, delegate
// and root view controller (both weak), and ad requests. Nothing is fetched
// from any network: each request waits until a test (or a later ad backend)
// answers it with `answerNextRequest`, which tells the delegate on the main
// thread. The view that shows it belongs to the view toolkit, which keeps
// this object. Every request and answer is appended to "Ads.log".
// Main thread only.
class BannerAd : public Object {
public:
    static constexpr const char* ErrorDomain = "com.quoravel.platform.BannerAd";
    enum ErrorCode : long { NoFill = 1 };

    struct Size {
        double width;
        double height;
    };
    static constexpr Size StandardSize{320, 50};

    explicit BannerAd(Size size) : size_(size) {}

    Size size() const { return size_; }
    std::string adUnit;
    std::weak_ptr<BannerAdDelegate> delegate;
    std::weak_ptr<Object> rootViewController;

    // Starts a new, empty request; a request still open is replaced.
    void loadRequest();
    bool hasOpenRequest() const { return openRequest_; }
    int requests() const { return requests_; }
    bool hasAd() const { return hasAd_; }

    // Tests: ends the open request with an ad, or with `error`. False when
    // no request was open.
    bool answerNextRequest(std::optional<Error> error = std::nullopt);

private:
    Size size_;
    bool openRequest_ = false;
    bool hasAd_ = false;
    int requests_ = 0;
};

} // namespace quoravel::platform
