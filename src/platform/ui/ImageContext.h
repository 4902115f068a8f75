#pragma once

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"

#include <memory>
#include <optional>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace quoravel::platform::ui {

enum class Opaque { No, Yes };

// An offscreen picture to draw into, in points: `size` points at `scale`
// pixels per point (0: the main screen's). An opaque context starts white
// with its alpha ignored, like a screen; a transparent one starts clear.
// Move-only; main thread.
class ImageContext {
public:
    // None when no context can be made (an empty or huge size).
    static std::optional<ImageContext> begin(Size size, Opaque opaque, double scale = 0);

    ImageContext(ImageContext&& other) noexcept;
    ImageContext& operator=(ImageContext&&) = delete;
    ImageContext(const ImageContext&) = delete;
    ~ImageContext();

    GraphicsContext& context() { return context_; }
    Size size() const { return size_; }
    double scale() const { return scale_; }
    // What has been drawn so far, as a picture of the context's scale.
    std::shared_ptr<const Image> image() const;

private:
    ImageContext(cairo_surface_t* surface, cairo_t* cr, Size size, double scale);
    cairo_surface_t* surface_;
    cairo_t* cr_;
    GraphicsContext context_;
    Size size_;
    double scale_;
};

} // namespace quoravel::platform::ui
