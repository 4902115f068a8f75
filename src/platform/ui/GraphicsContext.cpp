#include "platform/ui/GraphicsContext.h"

#include "platform/ui/Image.h"
#include "platform/ui/TextLayout.h"

#include <cairo.h>

#include <cmath>

namespace quoravel::platform::ui {

namespace {

void setSource(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Paints the part `src` (pixels) of the picture into `dst` (points).
void paintPart(cairo_t* cr, cairo_surface_t* surface, const Rect& src, const Rect& dst, const std::optional<Color>& tint,
               double alpha) {
    if (src.isEmpty() || dst.isEmpty())
        return;
    cairo_save(cr);
    cairo_rectangle(cr, dst.x(), dst.y(), dst.width(), dst.height());
    cairo_clip(cr);
    cairo_translate(cr, dst.x(), dst.y());
    cairo_scale(cr, dst.width() / src.width(), dst.height() / src.height());
    // A sub-surface, so filtering at the part's edges repeats its own edge
    // pixels instead of blending in the neighbouring part.
    cairo_surface_t* part = cairo_surface_create_for_rectangle(surface, src.x(), src.y(), src.width(), src.height());
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
    cairo_surface_destroy(part);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    if (tint) {
        cairo_set_source_rgba(cr, tint->red, tint->green, tint->blue, tint->alpha * alpha);
        cairo_mask(cr, pattern);
    } else {
        cairo_set_source(cr, pattern);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
}

} // namespace

void GraphicsContext::save() { cairo_save(cr_); }
void GraphicsContext::restore() { cairo_restore(cr_); }
void GraphicsContext::translate(double x, double y) { cairo_translate(cr_, x, y); }
void GraphicsContext::scale(double sx, double sy) { cairo_scale(cr_, sx, sy); }

void GraphicsContext::concat(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

void GraphicsContext::fillRect(const Rect& rect) { fillPath(Path::rect(rect)); }

void GraphicsContext::strokeRect(const Rect& rect) { strokePath(Path::rect(rect)); }

void GraphicsContext::fillPath(const Path& path) {
    path.apply(cr_);
    setSource(cr_, fill_);
    cairo_fill(cr_);
}

void GraphicsContext::strokePath(const Path& path) {
    path.apply(cr_);
    setSource(cr_, stroke_);
    cairo_set_line_width(cr_, lineWidth_);
    cairo_stroke(cr_);
}

void GraphicsContext::clearRect(const Rect& rect) {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void GraphicsContext::clipToRect(const Rect& rect) {
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cr_);
}

void GraphicsContext::clipToPath(const Path& path) {
    path.apply(cr_);
    cairo_clip(cr_);
}

void GraphicsContext::drawImage(const Image& image, const Rect& rect, std::optional<Color> tint, double alpha) {
    if (!image.isTemplate())
        tint.reset();
    else if (!tint)
        tint = Color::black();
    double s = image.scale();
    double pw = image.pixelWidth(), ph = image.pixelHeight();
    if (!image.isResizable()) {
        // Shrinking a picture a lot filters many pixels each frame: draw
        // from a copy resampled once to the size it takes on the device
        // (an axis-aligned transform only).
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        if (m.xy == 0 && m.yx == 0) {
            int dw = static_cast<int>(std::lround(std::abs(rect.width() * m.xx)));
            int dh = static_cast<int>(std::lround(std::abs(rect.height() * m.yy)));
            if (dw > 0 && dh > 0 && (pw > 1.5 * dw || ph > 1.5 * dh)) {
                paintPart(cr_, image.surfaceScaledTo(dw, dh), {0, 0, double(dw), double(dh)}, rect, tint, alpha);
                return;
            }
        }
        paintPart(cr_, image.surface(), {0, 0, pw, ph}, rect, tint, alpha);
        return;
    }
    // Nine-slice: the caps keep their size (shrunk in proportion when the
    // rectangle is smaller than both caps together), the middle stretches.
    const EdgeInsets& caps = image.capInsets();
    auto fit = [](double a, double b, double total) {
        double sum = a + b;
        return sum > total && sum > 0 ? total / sum : 1.0;
    };
    double kx = fit(caps.left, caps.right, rect.width()), ky = fit(caps.top, caps.bottom, rect.height());
    double sxs[4] = {0, caps.left * s, pw - caps.right * s, pw};
    double sys[4] = {0, caps.top * s, ph - caps.bottom * s, ph};
    double dxs[4] = {rect.x(), rect.x() + caps.left * kx, rect.maxX() - caps.right * kx, rect.maxX()};
    double dys[4] = {rect.y(), rect.y() + caps.top * ky, rect.maxY() - caps.bottom * ky, rect.maxY()};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            paintPart(cr_, image.surface(), {sxs[col], sys[row], sxs[col + 1] - sxs[col], sys[row + 1] - sys[row]},
                      {dxs[col], dys[row], dxs[col + 1] - dxs[col], dys[row + 1] - dys[row]}, tint, alpha);
}

void GraphicsContext::drawImage(const Image& image, const Rect& bounds, ContentMode mode, std::optional<Color> tint,
                                double alpha) {
    Rect r = image.isResizable() ? bounds : contentRect(mode, image.size(), bounds);
    drawImage(image, r, tint, alpha);
}

void GraphicsContext::drawText(const AttributedString& text, const Rect& rect, const Font& font, const Color& color,
                               TextAlignment alignment, LineBreakMode lineBreakMode, int numberOfLines) {
    TextLayout layout(text, font, color, rect.width(), alignment, lineBreakMode, numberOfLines);
    layout.draw(cr_, rect.origin);
}

Rect GraphicsContext::contentRect(ContentMode mode, Size size, const Rect& b) {
    double w = size.width, h = size.height;
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        if (w <= 0 || h <= 0)
            return b;
        double k = mode == ContentMode::ScaleAspectFit ? std::min(b.width() / w, b.height() / h)
                                                       : std::max(b.width() / w, b.height() / h);
        return {b.midX() - w * k / 2, b.midY() - h * k / 2, w * k, h * k};
    }
    case ContentMode::Center:
        return {b.midX() - w / 2, b.midY() - h / 2, w, h};
    case ContentMode::Top:
        return {b.midX() - w / 2, b.y(), w, h};
    case ContentMode::Bottom:
        return {b.midX() - w / 2, b.maxY() - h, w, h};
    case ContentMode::Left:
        return {b.x(), b.midY() - h / 2, w, h};
    case ContentMode::Right:
        return {b.maxX() - w, b.midY() - h / 2, w, h};
    case ContentMode::TopLeft:
        return {b.x(), b.y(), w, h};
    case ContentMode::TopRight:
        return {b.maxX() - w, b.y(), w, h};
    case ContentMode::BottomLeft:
        return {b.x(), b.maxY() - h, w, h};
    case ContentMode::BottomRight:
        return {b.maxX() - w, b.maxY() - h, w, h};
    }
    return b;
}

} // namespace quoravel::platform::ui
