#pragma once

#include <functional>
#include <memory>

namespace quoravel {

namespace platform {
class Image;
class Url;
}

// Downloads an image by URL (the image fetchers implement it). Called on the main thread;
// the completion runs later on the main thread with the decoded image, and
// not at all when the download fails.
class ImageFetching {
public:
    virtual ~ImageFetching() = default;
    virtual void fetchImage(const platform::Url& url,
                            std::function<void(std::shared_ptr<platform::Image>)> completion) = 0;
};

} // namespace quoravel
