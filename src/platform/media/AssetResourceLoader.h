#pragma once

#include "platform/media/ResourceLoadingRequest.h"

#include <memory>

namespace quoravel::platform {

class AssetResourceLoader;

// Serves the bytes of an asset whose scheme the engine cannot load. Called on
// the main loop only; held weakly by the loader. Return true from
// `shouldWaitForLoadingOfRequestedResource` to answer the request now or
// later (respond with data, then finish); false fails it.
class AssetResourceLoaderDelegate {
public:
    virtual ~AssetResourceLoaderDelegate() = default;
    virtual bool shouldWaitForLoadingOfRequestedResource(AssetResourceLoader& loader,
                                                         const std::shared_ptr<ResourceLoadingRequest>& request) = 0;
    // The engine no longer wants this request; later answers are ignored.
    virtual void didCancelLoadingRequest(AssetResourceLoader& loader,
                                         const std::shared_ptr<ResourceLoadingRequest>& request) {}
};

// The resource loader of one asset: hands the engine's loading requests to
// the delegate. Main thread only; owned by its asset.
class AssetResourceLoader {
public:
    static constexpr const char* ErrorDomain = "AssetResourceLoaderErrorDomain";
    enum ErrorCode : long {
        NoDelegate = 1, // nobody serves the asset's bytes
        Declined = 2,   // the delegate would not serve the request
        Cancelled = 3,  // the engine gave the request up
        TimedOut = 4,   // no answer within the stream's read time-out
        CutShort = 5    // an answer ended before the bytes it promised
    };

    void setDelegate(std::weak_ptr<AssetResourceLoaderDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::weak_ptr<AssetResourceLoaderDelegate>& delegate() const { return delegate_; }

    // Main thread, from the engine's streams.
    void deliver(const std::shared_ptr<ResourceLoadingRequest>& request);
    void cancel(const std::shared_ptr<ResourceLoadingRequest>& request);

private:
    std::weak_ptr<AssetResourceLoaderDelegate> delegate_;
};

} // namespace quoravel::platform
