/*
 * Blurs, recolours, resizes and snapshots pictures. applyBlur works on a private copy of the
 * pixels, running boxBlur and then saturate on it before compositing the result with the optional
 * mask and tint into a second surface. resized and snapshot instead draw into an ImageContext and
 * return its picture. boxBlur and saturate change the surface they are given, so a surface
 * belonging to a shared Image must be copied first.
 */
#include "platform/ui/ImageEffects.h"

#include "platform/ui/View.h"
#include "platform/ui/render/Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quoravel::platform::ui {

namespace {

// One box pass along rows (or columns) of premultiplied ARGB pixels.
void boxPass(std::uint32_t* data, int width, int height, int strideWords, int radius, bool horizontal) {
    // One loop serves both directions: `step` moves along a line and `lineStep` moves to the next,
    // both in 32-bit words.
    int length = horizontal ? width : height;
    int lines = horizontal ? height : width;
    int step = horizontal ? 1 : strideWords;
    int lineStep = horizontal ? strideWords : 1;
    // Results overwrite the pixels in place, so the original line is kept here; the sliding window
    // still needs values that have already been replaced.
    std::vector<std::uint32_t> line(static_cast<std::size_t>(length));
    int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        std::uint32_t* base = data + static_cast<std::ptrdiff_t>(l) * lineStep;
        for (int i = 0; i < length; ++i)
            line[static_cast<std::size_t>(i)] = base[static_cast<std::ptrdiff_t>(i) * step];
        // Positions past either end repeat the edge pixel, so borders do not darken and a radius
        // larger than the line still works.
        auto at = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))]; };
        std::uint32_t sum[4] = {0, 0, 0, 0};
        // Fills the window around pixel 0; afterwards each step adds one pixel and drops one, so
        // the cost per pixel does not grow with the radius. With radius 1, a channel of 0, 0, 90
        // has sums 0, 90, 180 and becomes 0, 30, 60.
        for (int i = -radius; i <= radius; ++i) {
            std::uint32_t v = at(i);
            for (int c = 0; c < 4; ++c)
                sum[c] += (v >> (8 * c)) & 0xff;
        }
        for (int i = 0; i < length; ++i) {
            std::uint32_t out = 0;
            for (int c = 0; c < 4; ++c)
                out |= ((sum[c] + window / 2) / window) << (8 * c);
            base[static_cast<std::ptrdiff_t>(i) * step] = out;
            std::uint32_t add = at(i + radius + 1), sub = at(i - radius);
            // The difference may wrap below zero, but unsigned arithmetic brings the sum back to
            // the right value.
            for (int c = 0; c < 4; ++c)
                sum[c] += ((add >> (8 * c)) & 0xff) - ((sub >> (8 * c)) & 0xff);
        }
    }
}

cairo_surface_t* copySurface(cairo_surface_t* source) {
    int w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(copy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return copy;
}

} // namespace

void ImageEffects::boxBlur(cairo_surface_t* surface, int radius) {
    if (radius <= 0 || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return;
    cairo_surface_flush(surface);
    auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // The stride comes in bytes, while boxPass counts 32-bit words.
    int stride = cairo_image_surface_get_stride(surface) / 4;
    if (!data || w <= 0 || h <= 0)
        return;
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(data, w, h, stride, radius, true);
        boxPass(data, w, h, stride, radius, false);
    }
    cairo_surface_mark_dirty(surface);
}

// Moves each channel away from or towards the pixel's luminance: 0 gives grey, 1 leaves the pixel
// alone, and more than 1 strengthens the colour.
void ImageEffects::saturate(cairo_surface_t* surface, double s) {
    if (std::abs(s - 1) < 1e-6 || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            std::uint32_t v = row[x];
            double a = v >> 24, r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
            // Premultiplied channels stay premultiplied: luminance mixes
            // linearly, then each channel is held within the alpha.
            double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            // For an opaque (200, 100, 100) the luminance is 121.26; with s = 2 red reaches 278.74
            // and is held at 255, while green and blue fall to 78.74 and round to 79.
            auto mix = [&](double c) {
                return static_cast<std::uint32_t>(std::clamp(lum + (c - lum) * s, 0.0, a) + 0.5);
            };
            row[x] = (static_cast<std::uint32_t>(a) << 24) | (mix(r) << 16) | (mix(g) << 8) | mix(b);
        }
    }
    cairo_surface_mark_dirty(surface);
}

std::shared_ptr<const Image> ImageEffects::applyBlur(const Image& image, double radius, std::optional<Color> tint,
                                                     double saturation, const Image* mask) {
    if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0)
        return nullptr;
    cairo_surface_t* effect = copySurface(image.surface());
    // The radius arrives in points but the passes count pixels.
    double inputRadius = radius * image.scale();
    if (inputRadius > 0.1) {
        // Three box passes of this width match a Gaussian of that radius.
        int box = static_cast<int>(std::floor(inputRadius * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
        boxBlur(effect, std::max(1, box / 2));
    }
    saturate(effect, saturation);

    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.pixelWidth(), image.pixelHeight());
    cairo_t* cr = cairo_create(out);
    if (mask) {
        cairo_set_source_surface(cr, image.surface(), 0, 0);
        cairo_paint(cr);
        cairo_pattern_t* maskPattern = cairo_pattern_create_for_surface(mask->surface());
        cairo_matrix_t m;
        // A pattern matrix maps from the target to the pattern, hence mask size over picture size:
        // for a 50-pixel mask on a 200-pixel picture the factor is 0.25, stretching the mask
        // across the whole width.
        cairo_matrix_init_scale(&m, double(mask->pixelWidth()) / image.pixelWidth(),
                                double(mask->pixelHeight()) / image.pixelHeight());
        cairo_pattern_set_matrix(maskPattern, &m);
        cairo_set_source_surface(cr, effect, 0, 0);
        // Under a mask, SOURCE blends between what is there and the new pixels by the mask's
        // alpha, so half coverage gives half sharp, half blurred. OVER would let the sharp picture
        // show through translucent parts of the effect.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_mask(cr, maskPattern);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_pattern_destroy(maskPattern);
    } else {
        cairo_set_source_surface(cr, effect, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    // Needs the OVER operator restored above, or the tint would replace the picture. It covers
    // everything, including the parts the mask kept sharp.
    if (tint && tint->alpha > 0) {
        cairo_set_source_rgba(cr, tint->red, tint->green, tint->blue, tint->alpha);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(effect);
    auto result = Image::fromSurface(out, image.scale());
    cairo_surface_destroy(out);
    return result;
}

std::shared_ptr<const Image> ImageEffects::resized(const Image& image, Size size, ContentMode mode, Opaque opaque) {
    auto context = ImageContext::begin(size, opaque);
    if (!context)
        return nullptr;
    auto& gc = context->context();
    gc.save();
    // Filling can make the picture larger than the target: 200 × 100 filling 50 × 50 is drawn at
    // 100 × 50, and the clip holds it to the requested area.
    gc.clipToRect({{0, 0}, size});
    gc.drawImage(image, {{0, 0}, size}, mode);
    gc.restore();
    return context->image();
}

std::shared_ptr<const Image> ImageEffects::snapshot(View& view, Opaque opaque) {
    auto context = ImageContext::begin(view.bounds().size, opaque);
    if (!context)
        return nullptr;
    cairo_t* cr = context->context().cairo();
    // Brings the bounds' origin to the surface's corner; with bounds starting at y = 100, content
    // at 100 lands on the top row.
    cairo_translate(cr, -view.bounds().x(), -view.bounds().y());
    render::Renderer::renderInContext(view, cr);
    return context->image();
}

} // namespace quoravel::platform::ui
