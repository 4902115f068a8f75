#pragma once

#include "client/APICache.h"
#include "records/PictureSize.h"

#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {

namespace platform {
class Image;
}
class APICache;
class ImageFetching;
class RestClient;
class Setwave;

// Gets setwaves by key: from the API cache when the policy allows and the
// copy is recent enough (refreshing copies older than 60 s in the
// background), else from the service, saving what arrives. A cache hit is
// answered before the call returns; everything else later on the main loop.
// Nothing is answered while the REST client is gone. Main thread only; "now"
// is the main loop's wall clock. Owned by a shared_ptr; pending fetches hold
// it weakly, and the REST client is held weakly too.
class SetwaveFetcher : public std::enable_shared_from_this<SetwaveFetcher> {
public:
    enum class CachePolicy { fromCacheWherePossible, neverFromCache, returnCachedIfRecent };

    using Completion = std::function<void(std::shared_ptr<Setwave>, std::optional<platform::Error>)>;
    using ImageCompletion = std::function<void(std::shared_ptr<platform::Image>)>;

    SetwaveFetcher(std::shared_ptr<APICache> cache, std::weak_ptr<RestClient> restClient);

    // Fetchable.fetch for a setwave: one GET of the key on the api host,
    // without login. A reply holding "error" gives an error carrying that
    // member, never silence. Records read save themselves to `store`.
    static void fetch(const std::string& key, RestClient& restClient, std::shared_ptr<APICache> store,
                      Completion completion);

    std::shared_ptr<Setwave> cachedSetwave(const std::string& key, CachePolicy policy);
    void fetchSetwave(const std::string& key, CachePolicy policy, Completion completion);
    void fetchArtworkForWidth(const std::string& key, int width, std::weak_ptr<ImageFetching> imageFetcher,
                              ImageCompletion completion);
    void fetchArtworkOfSize(const std::string& key, PictureSize size, std::weak_ptr<ImageFetching> imageFetcher,
                            ImageCompletion completion);

    // The domain of the error made from a reply's "error" member.
    static constexpr const char* serviceErrorDomain = "com.quoravel.error.Service";

    const std::shared_ptr<APICache>& cache() const { return cache_; }

private:
    static void storeFetchedSetwave(const std::weak_ptr<SetwaveFetcher>& fetcher, std::shared_ptr<Setwave> setwave,
                                    std::optional<platform::Error> error, const Completion& completion);
    void fetchArtwork(const std::string& key, std::function<PictureSize()> size,
                      std::weak_ptr<ImageFetching> imageFetcher, ImageCompletion completion);
    static void loadArtwork(const Setwave& setwave, PictureSize size, const std::weak_ptr<ImageFetching>& imageFetcher,
                            const std::shared_ptr<APICache>& cache, ImageCompletion completion);

    std::shared_ptr<APICache> cache_;
    std::weak_ptr<RestClient> restClient_;
};

} // namespace quoravel
