#include "views/ImageHelper.h"

#include "platform/ui/ImageEffects.h"

namespace quoravel::views {

using namespace platform::ui;

std::shared_ptr<const Image> ImageHelper::blurredImage(const Image& image, Size size, double blurRadius) {
    // As an aspect-filling image view of that size shows it; transparent
    // where the picture is.
    auto filled = ImageEffects::resized(image, size, ContentMode::ScaleAspectFill, Opaque::No);
    if (!filled)
        return nullptr;
    return ImageEffects::applyBlur(*filled, blurRadius, std::nullopt, 1.0);
}

std::shared_ptr<const Image> ImageHelper::imageByResizingImage(const Image& image, Size size) {
    return ImageEffects::resized(image, size, ContentMode::ScaleToFill, Opaque::Yes);
}

std::shared_ptr<const Image> ImageHelper::viewScreenshot(View& view) { return ImageEffects::snapshot(view, Opaque::Yes); }

} // namespace quoravel::views
