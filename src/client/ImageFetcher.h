#pragma once

#include "records/ImageFetching.h"

#include "platform/foundation/Url.h"
#include "platform/net/HttpSession.h"
#include "platform/net/HttpTask.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quoravel {

namespace platform {
class Image;
}

// Downloads an image by absolute URL and hands the decoded JPEG or PNG to
// the completion on the main loop; a failed download, an error status or a
// body that is no image calls nothing. No service header is sent. Main
// thread only; owned by a shared_ptr. It owns its session (made on first
// use), so destroying the fetcher stops its downloads.
class ImageFetcher : public ImageFetching, public std::enable_shared_from_this<ImageFetcher> {
public:
    using Completion = std::function<void(std::shared_ptr<platform::Image>)>;

    // The largest picture reply taken; artwork is a few hundred kilobytes.
    // A larger one is refused by the HTTP layer before it is held, and the
    // refusal goes to the crash reporter's log as a warning.
    static constexpr std::uint64_t maximumPictureBytes = 32ull * 1024 * 1024;

    explicit ImageFetcher(std::shared_ptr<platform::HttpSession> session = nullptr);
    ~ImageFetcher() override;
    ImageFetcher(const ImageFetcher&) = delete;
    ImageFetcher& operator=(const ImageFetcher&) = delete;

    // The started download, or none when nothing was started.
    virtual std::shared_ptr<platform::HttpTask> startFetch(const platform::Url& url, Completion completion);

    void fetchImage(const platform::Url& url, Completion completion) override { startFetch(url, std::move(completion)); }

protected:
    std::shared_ptr<platform::HttpTask> baseFetch(const platform::Url& url, Completion completion);

private:
    std::shared_ptr<platform::HttpSession> session_;
};

} // namespace quoravel
