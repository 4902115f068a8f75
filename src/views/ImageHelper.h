#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <memory>

namespace quoravel::views {

// The screens' image operations: soft blurred backgrounds, resizing and
// snapshots. Stateless; main thread (they draw through the view toolkit).
class ImageHelper {
public:
    ImageHelper() = delete;

    // The picture covering `size` points (aspect fill, the long side cropped)
    // at the main screen's scale, blurred by `blurRadius` points with its
    // colours unchanged. None for an empty size (no context to draw in).
    static std::shared_ptr<const platform::ui::Image> blurredImage(const platform::ui::Image& image,
                                                                   platform::ui::Size size, double blurRadius);
    // The picture stretched to `size` points on an opaque background.
    static std::shared_ptr<const platform::ui::Image> imageByResizingImage(const platform::ui::Image& image,
                                                                           platform::ui::Size size);
    // The view's tree as drawn, over its bounds, opaque; none for an empty view.
    static std::shared_ptr<const platform::ui::Image> viewScreenshot(platform::ui::View& view);
};

} // namespace quoravel::views
