/*
 * Passes a loading request to the delegate, or finishes it with an error when nobody will answer.
 */
#include "platform/media/AssetResourceLoader.h"

namespace quoravel::platform {

void AssetResourceLoader::deliver(const std::shared_ptr<ResourceLoadingRequest>& request) {
    auto delegate = delegate_.lock();
    if (!delegate) {
        request->finishLoading(Error(ErrorDomain, NoDelegate, "no resource loader delegate serves this asset"));
        return;
    }
    // A delegate may finish the request itself and still return false; the isFinished test keeps
    // its result from being followed by a second finish.
    if (!delegate->shouldWaitForLoadingOfRequestedResource(*this, request) && !request->isFinished())
        request->finishLoading(Error(ErrorDomain, Declined, "the resource loader delegate declined the request"));
}

void AssetResourceLoader::cancel(const std::shared_ptr<ResourceLoadingRequest>& request) {
    if (auto delegate = delegate_.lock())
        delegate->didCancelLoadingRequest(*this, request);
}

} // namespace quoravel::platform
