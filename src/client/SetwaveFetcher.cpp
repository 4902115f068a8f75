/*
 * Fetches setwaves by key over REST, answers from the API cache where the policy lets it, and
 * loads their artwork. fetchSetwave and fetchArtwork follow one path: lock the REST client, try
 * cachedSetwave, and on a miss call the static fetch, whose reply goes through storeFetchedSetwave
 * into the cache before it is used further. Callbacks reach the fetcher through a weak pointer, so
 * a late reply can still be delivered after the fetcher has gone, just without being saved by it.
 * An artwork request adds a last step, loadArtwork, once a setwave is at hand.
 */
#include "client/SetwaveFetcher.h"

#include "client/APICache.h"
#include "client/QuoravelURL.h"
#include "client/Request.h"
#include "client/RestClient.h"

#include "platform/foundation/RunLoop.h"
#include "records/ImageFetching.h"
#include "records/Setwave.h"

namespace quoravel {

using nlohmann::json;
using platform::Error;

SetwaveFetcher::SetwaveFetcher(std::shared_ptr<APICache> cache, std::weak_ptr<RestClient> restClient)
    : cache_(std::move(cache)), restClient_(std::move(restClient)) {}

void SetwaveFetcher::fetch(const std::string& key, RestClient& restClient, std::shared_ptr<APICache> store,
                           Completion completion) {
    auto request = Request::GET(QuoravelURL(key, QuoravelURL::Endpoint::api));
    restClient.executeRequest(
        request, false,
        [store, completion](const platform::HttpResponse&, const json& body) {
            if (!completion)
                return;
            if (!body.is_object()) {
                completion(nullptr, Error("com.quoravel.error.Unknown", 0, "the reply is no JSON dictionary"));
                return;
            }
            // The presence of the member decides, whatever its type: {"error": null} also counts
            // as a refusal and gets the generic text, since only an object with a string "message"
            // supplies its own.
            if (auto it = body.find("error"); it != body.end()) {
                // The service refused: the caller must hear of it.
                json info = json::object();
                info["error"] = *it;
                std::string text = it->is_object() && it->contains("message") && (*it)["message"].is_string()
                                       ? (*it)["message"].get<std::string>()
                                       : "the service answered with an error";
                completion(nullptr, Error(serviceErrorDomain, 0, text, info));
                return;
            }
            RecordExtras extras;
            extras.setwaveStore = store;
            auto setwave = Setwave::fromJson(body, extras);
            if (setwave)
                completion(*setwave, std::nullopt);
            else
                completion(nullptr, setwave.error());
        },
        [completion](const Error& error, const std::optional<json>&) {
            if (completion)
                completion(nullptr, error);
        });
}

std::shared_ptr<Setwave> SetwaveFetcher::cachedSetwave(const std::string& key, CachePolicy policy) {
    if (policy == CachePolicy::neverFromCache)
        return nullptr;
    auto cached = cache_->cachedSetwave(key);
    if (!cached)
        return nullptr;
    // The age is negative for a past request: one made 45 s ago gives -45. That is below -30, so
    // returnCachedIfRecent misses, yet not below -60, so fromCacheWherePossible returns the copy
    // without a refresh. At 90 s the latter returns the copy and also starts a refresh.
    auto age = std::chrono::duration<double>(cached->requested - platform::RunLoop::main().wallNow()).count();
    if (policy == CachePolicy::returnCachedIfRecent && age < -30)
        return nullptr;
    auto client = restClient_.lock();
    if (age < -60 && client) {
        std::weak_ptr<SetwaveFetcher> weakSelf = weak_from_this();
        // The old copy is returned below without waiting; this reply serves later calls through
        // the cache, and a failed one saves nothing.
        fetch(key, *client, cache_, [weakSelf](std::shared_ptr<Setwave> setwave, std::optional<Error>) {
            auto self = weakSelf.lock();
            if (setwave && self)
                self->cache_->saveSetwave(*setwave);
        });
    }
    return cached->setwave;
}

void SetwaveFetcher::fetchSetwave(const std::string& key, CachePolicy policy, Completion completion) {
    auto client = restClient_.lock();
    // The client is tested before the cache, so without one even a cached setwave is not delivered
    // and the completion does not run.
    if (!client)
        return;
    if (auto setwave = cachedSetwave(key, policy)) {
        if (completion)
            completion(setwave, std::nullopt);
        return;
    }
    std::weak_ptr<SetwaveFetcher> weakSelf = weak_from_this();
    fetch(key, *client, cache_,
          [weakSelf, completion](std::shared_ptr<Setwave> setwave, std::optional<Error> error) {
              storeFetchedSetwave(weakSelf, std::move(setwave), std::move(error), completion);
          });
}

void SetwaveFetcher::storeFetchedSetwave(const std::weak_ptr<SetwaveFetcher>& fetcher, std::shared_ptr<Setwave> setwave,
                                         std::optional<Error> error, const Completion& completion) {
    // Saving comes first because the completion below takes the setwave by move, which can leave
    // this pointer empty.
    if (auto self = fetcher.lock(); self && setwave)
        self->cache_->saveSetwave(*setwave);
    if (completion)
        completion(std::move(setwave), std::move(error));
}

void SetwaveFetcher::fetchArtworkForWidth(const std::string& key, int width, std::weak_ptr<ImageFetching> imageFetcher,
                                          ImageCompletion completion) {
    // The size goes in as a function, so sizeForWidth runs when the artwork is about to load and
    // not when the request is made.
    fetchArtwork(key, [width] { return Pictures::sizeForWidth(width); }, std::move(imageFetcher),
                 std::move(completion));
}

void SetwaveFetcher::fetchArtworkOfSize(const std::string& key, PictureSize size,
                                        std::weak_ptr<ImageFetching> imageFetcher, ImageCompletion completion) {
    fetchArtwork(key, [size] { return size; }, std::move(imageFetcher), std::move(completion));
}

void SetwaveFetcher::loadArtwork(const Setwave& setwave, PictureSize size,
                                 const std::weak_ptr<ImageFetching>& imageFetcher,
                                 const std::shared_ptr<APICache>& cache, ImageCompletion completion) {
    auto fetcher = imageFetcher.lock();
    if (!fetcher)
        return;
    setwave.pictures().loadImage(size, *fetcher, cache, std::move(completion));
}

void SetwaveFetcher::fetchArtwork(const std::string& key, std::function<PictureSize()> size,
                                  std::weak_ptr<ImageFetching> imageFetcher, ImageCompletion completion) {
    auto client = restClient_.lock();
    if (!client)
        return;
    if (auto setwave = cachedSetwave(key, CachePolicy::fromCacheWherePossible)) {
        loadArtwork(*setwave, size(), imageFetcher, cache_, std::move(completion));
        return;
    }
    std::weak_ptr<SetwaveFetcher> weakSelf = weak_from_this();
    // Captured apart from weakSelf, so the artwork can still load with the cache when the fetcher
    // is gone before the reply.
    auto cache = cache_;
    fetch(key, *client, cache_,
          [weakSelf, cache, size, imageFetcher, completion](std::shared_ptr<Setwave> setwave, std::optional<Error> error) {
              // Copies go in here because the setwave is needed again below; the empty completion
              // makes this call save without answering anyone.
              storeFetchedSetwave(weakSelf, setwave, error, {});
              if (setwave)
                  loadArtwork(*setwave, size(), imageFetcher, cache, completion);
          });
}

} // namespace quoravel
