/*
 * Keeps two first-in, first-out queues: ads ready to hand out, and completions of fetches not yet
 * answered. A fetch only queues its completion; answerFetch settles the oldest one and queues its
 * ad, which nextNativeAd later takes.
 */
#include "platform/services/NativeAdLibrary.h"

#include "platform/services/ServiceLog.h"

#include <cstdio>

namespace quoravel::platform {

namespace {
void appendToAdLibraryLog(const nlohmann::json& entry) {
    static ServiceLog log("Ads.log");
    if (auto written = log.append(entry); !written)
        std::fprintf(stderr, "NativeAdLibrary: %s\n", written.error().text().c_str());
}
} // namespace

NativeAdLibrary& NativeAdLibrary::shared() {
    static NativeAdLibrary instance;
    return instance;
}

Result<std::shared_ptr<NativeAd>> NativeAdLibrary::nextNativeAd() {
    // Counted before the pop: with two ads held it logs 2 and leaves 1.
    appendToAdLibraryLog({{"kind", "native_ad_next"}, {"held", held_.size()}});
    if (held_.empty())
        return makeError(ErrorDomain, NoAdHeld, "no native ad is held");
    auto ad = std::move(held_.front());
    held_.pop_front();
    return ad;
}

void NativeAdLibrary::fetchNativeAds(FetchOptions, std::function<void(std::optional<Error>)> completion) {
    appendToAdLibraryLog({{"kind", "native_ad_fetch"}});
    fetches_.push_back(std::move(completion));
}

void NativeAdLibrary::holdAd(std::shared_ptr<NativeAd> ad) {
    if (ad)
        held_.push_back(std::move(ad));
}

bool NativeAdLibrary::answerFetch(std::shared_ptr<NativeAd> ad, std::optional<Error> error) {
    if (fetches_.empty())
        return false;
    // Off the queue before it runs, so the completion can itself fetch or reset.
    auto completion = std::move(fetches_.front());
    fetches_.pop_front();
    // Held before the completion runs, which can therefore take the ad at once; with an error the
    // ad is not held.
    if (!error)
        holdAd(std::move(ad));
    appendToAdLibraryLog({{"kind", "native_ad_fetch_answer"}, {"ok", !error}});
    if (completion)
        completion(std::move(error));
    return true;
}

// Waiting completions are dropped without being called.
void NativeAdLibrary::reset() {
    held_.clear();
    fetches_.clear();
}

} // namespace quoravel::platform
