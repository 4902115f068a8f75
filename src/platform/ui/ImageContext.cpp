/*
 * Provides an offscreen Cairo surface to draw into and hands out copies of it as pictures. begin
 * validates the size and creates the surface and its context, the caller draws through context(),
 * and image() may be called repeatedly along the way. The object owns both Cairo handles, while
 * the GraphicsContext inside merely borrows one, so it must not outlive this object.
 */
#include "platform/ui/ImageContext.h"

#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"

#include <cairo.h>

#include <cmath>

namespace quoravel::platform::ui {

std::optional<ImageContext> ImageContext::begin(Size size, Opaque opaque, double scale) {
    if (scale <= 0)
        scale = Screen::main().scale > 0 ? Screen::main().scale : 1;
    if (!(size.width > 0 && size.height > 0))
        return std::nullopt;
    // Checked as doubles, before the casts, because converting an out-of-range double to int is
    // undefined. Partial pixels round up: 10.3 points at scale 2 gives 21.
    double pw = std::ceil(size.width * scale - 1e-6), ph = std::ceil(size.height * scale - 1e-6);
    if (pw < 1 || ph < 1 || pw > platform::Image::maxDimension || ph > platform::Image::maxDimension)
        return std::nullopt;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pw), static_cast<int>(ph));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    if (opaque == Opaque::Yes) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    cairo_scale(cr, scale, scale);
    return ImageContext(surface, cr, size, scale);
}

ImageContext::ImageContext(cairo_surface_t* surface, cairo_t* cr, Size size, double scale)
    : surface_(surface), cr_(cr), context_(cr), size_(size), scale_(scale) {}

// context_ is built from cr_, which works because cr_ is declared, and so initialised, first. The
// nulls left behind keep the source's destructor from releasing the handles.
ImageContext::ImageContext(ImageContext&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), cr_(std::exchange(other.cr_, nullptr)), context_(cr_),
      size_(other.size_), scale_(other.scale_) {}

ImageContext::~ImageContext() {
    if (cr_)
        cairo_destroy(cr_);
    if (surface_)
        cairo_surface_destroy(surface_);
}

std::shared_ptr<const Image> ImageContext::image() const {
    cairo_surface_flush(surface_);
    // A copy, so later drawing does not change the picture handed out.
    int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(copy);
    // The copying context is unscaled, so pixels map one to one and alpha is kept.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto image = Image::fromSurface(copy, scale_);
    cairo_surface_destroy(copy);
    return image;
}

} // namespace quoravel::platform::ui
