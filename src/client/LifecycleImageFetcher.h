#pragma once

#include "client/ImageFetcher.h"

#include <vector>

namespace quoravel {

// The image fetcher a screen owns. Each pending download keeps the fetcher
// alive until it finishes, so its completion still runs after the screen has
// gone; once released, the fetcher cancels what is still listed. A download
// leaves the list when its image arrives. Main thread only.
class LifecycleImageFetcher : public ImageFetcher {
public:
    using ImageFetcher::ImageFetcher;
    ~LifecycleImageFetcher() override;

    std::shared_ptr<platform::HttpTask> startFetch(const platform::Url& url, Completion completion) override;

    // Stops starting downloads and cancels the listed ones.
    void release();
    bool isEnabled() const { return enabled_; }
    std::vector<std::shared_ptr<platform::HttpTask>> executingOperations() const;

private:
    struct ExecutingRequest {
        std::shared_ptr<platform::HttpTask> operation;
    };

    bool enabled_ = true;
    std::vector<std::shared_ptr<ExecutingRequest>> executingRequests_;
};

} // namespace quoravel
