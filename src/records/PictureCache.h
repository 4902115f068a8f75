#pragma once

#include "records/PictureSize.h"

#include <memory>
#include <string>

namespace quoravel {

namespace platform {
class Image;
}

// The on-disk pictures of records by owner key and size (the API cache
// implements it). Main thread; may block on the disk. A miss and a failure
// look the same. Images pass through records unopened, so the image type
// stays declared only.
class PictureCache {
public:
    virtual ~PictureCache() = default;
    virtual std::shared_ptr<platform::Image> cachedPicture(PictureSize size, const std::string& key) = 0;
    virtual void savePicture(const std::shared_ptr<platform::Image>& image, PictureSize size,
                             const std::string& key) = 0;
};

} // namespace quoravel
