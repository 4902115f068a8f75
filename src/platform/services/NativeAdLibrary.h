#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/services/NativeAd.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// Stand-in for the native-ad mediation library. Nothing is fetched from
// any network: ads are held when a test (or a later ad backend) gives them
// (`holdAd`), and a fetch ends when a test answers it (`answerFetch`). Every
// call is appended to "Ads.log". Main thread only; completions run where the
// answer is given.
class NativeAdLibrary {
public:
    static constexpr const char* ErrorDomain = "com.quoravel.platform.NativeAdLibrary";
    enum ErrorCode : long { NoAdHeld = 1 };

    struct FetchOptions {
        std::weak_ptr<Object> presentingViewController;
    };

    static NativeAdLibrary& shared();

    // The next held ad, taken from the library; `NoAdHeld` when none.
    Result<std::shared_ptr<NativeAd>> nextNativeAd();
    void fetchNativeAds(FetchOptions options, std::function<void(std::optional<Error>)> completion);

    // Tests.
    void holdAd(std::shared_ptr<NativeAd> ad);
    // Ends the oldest open fetch with success (after holding `ad`, if given)
    // or with `error`. False when no fetch was open.
    bool answerFetch(std::shared_ptr<NativeAd> ad, std::optional<Error> error = std::nullopt);
    std::size_t openFetches() const { return fetches_.size(); }
    std::size_t heldAds() const { return held_.size(); }
    void reset();

private:
    std::deque<std::shared_ptr<NativeAd>> held_;
    std::deque<std::function<void(std::optional<Error>)>> fetches_;
};

} // namespace quoravel::platform
