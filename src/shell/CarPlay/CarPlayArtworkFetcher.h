#pragma once

#include "client/ImageFetcher.h"

#include <cstddef>
#include <map>
#include <memory>

namespace quoravel::shell {

// Fetches the car dashboard's artwork: http and https URLs only (never a
// local file or another scheme), and at most `maxBytes` of body; a larger
// picture is dropped as soon as its size shows. What it drops calls
// nothing, as with any ImageFetcher. Main thread only; owned by a
// shared_ptr (the car dashboard's tree holds it).
class CarPlayArtworkFetcher : public ImageFetcher {
public:
    static constexpr std::size_t defaultMaxBytes = 2 * 1024 * 1024;

    explicit CarPlayArtworkFetcher(std::size_t maxBytes = defaultMaxBytes,
                                   std::shared_ptr<platform::HttpSession> session = nullptr);
    ~CarPlayArtworkFetcher() override;

    static bool isAllowedUrl(const platform::Url& url);

    std::shared_ptr<platform::HttpTask> startFetch(const platform::Url& url, Completion completion) override;

    std::size_t maxBytes() const { return maxBytes_; }
    // Downloads under way.
    std::size_t runningCount() const { return loads_.size(); }

private:
    class Load;
    void finished(std::uint64_t identifier) { loads_.erase(identifier); }

    std::size_t maxBytes_;
    std::shared_ptr<platform::HttpSession> session_;
    // The session holds each load's delegate weakly: they live here until
    // their transfer ends.
    std::map<std::uint64_t, std::shared_ptr<Load>> loads_;
};

} // namespace quoravel::shell
