#pragma once

#include "platform/foundation/Object.h"

#include <any>

namespace quoravel::platform {

// The picture of a now-playing entry. It keeps the image it was made with
// (whatever image type the caller has) for whoever shows the entry.
// Immutable; shared freely.
class MediaItemArtwork : public Object {
public:
    explicit MediaItemArtwork(std::any image) : image_(std::move(image)) {}

    template <class Image>
    const Image* image() const {
        return std::any_cast<Image>(&image_);
    }

private:
    std::any image_;
};

} // namespace quoravel::platform
