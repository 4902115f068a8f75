/*
 * Keeps a list of started downloads so that they can be cancelled together. startFetch wraps the
 * completion in a closure that takes the download off the list before the caller sees the image;
 * release empties the list, cancels what was on it and makes later starts return null.
 */
#include "client/LifecycleImageFetcher.h"

#include <algorithm>

namespace quoravel {

LifecycleImageFetcher::~LifecycleImageFetcher() { release(); }

void LifecycleImageFetcher::release() {
    enabled_ = false;
    // The list is moved out first, so a change to the member during a cancel can't disturb this
    // loop.
    auto entries = std::move(executingRequests_);
    executingRequests_.clear();
    for (const auto& entry : entries)
        if (entry->operation)
            entry->operation->cancel();
}

std::shared_ptr<platform::HttpTask> LifecycleImageFetcher::startFetch(const platform::Url& url,
                                                                       Completion completion) {
    if (!enabled_)
        return nullptr;
    auto entry = std::make_shared<ExecutingRequest>();
    // Needs a shared_ptr owner already in place; shared_from_this throws otherwise.
    auto self = std::static_pointer_cast<LifecycleImageFetcher>(shared_from_this());
    // The entry is held weakly: the list owns it, and a finished download
    // must not keep its own task alive through it.
    std::weak_ptr<ExecutingRequest> weakEntry = entry;
    auto operation = baseFetch(url, [self, weakEntry, completion = std::move(completion)](
                                        std::shared_ptr<platform::Image> image) {
        // Without an image this closure isn't called, so a failed download stays listed until
        // release.
        if (auto found = weakEntry.lock()) {
            auto it = std::find(self->executingRequests_.begin(), self->executingRequests_.end(), found);
            if (it != self->executingRequests_.end())
                self->executingRequests_.erase(it);
        }
        if (completion)
            completion(std::move(image));
    });
    entry->operation = operation;
    if (operation)
        executingRequests_.push_back(entry);
    return operation;
}

std::vector<std::shared_ptr<platform::HttpTask>> LifecycleImageFetcher::executingOperations() const {
    std::vector<std::shared_ptr<platform::HttpTask>> operations;
    for (const auto& entry : executingRequests_)
        operations.push_back(entry->operation);
    return operations;
}

} // namespace quoravel
