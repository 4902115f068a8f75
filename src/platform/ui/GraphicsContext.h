#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/ContentMode.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Path.h"

#include <optional>

typedef struct _cairo cairo_t;

namespace quoravel::platform::ui {

class AttributedString;
class Font;
class Image;
enum class TextAlignment;
enum class LineBreakMode;

// Drawing onto a Cairo context in points: what custom views' `draw` and the
// renderer use. Does not own the Cairo context. Main thread.
class GraphicsContext {
public:
    explicit GraphicsContext(cairo_t* cr) : cr_(cr) {}

    cairo_t* cairo() const { return cr_; }

    void save();
    void restore();
    void translate(double x, double y);
    void scale(double sx, double sy);
    void concat(const AffineTransform& transform);

    void setFillColor(const Color& color) { fill_ = color; }
    void setStrokeColor(const Color& color) { stroke_ = color; }
    void setLineWidth(double width) { lineWidth_ = width; }

    void fillRect(const Rect& rect);
    void strokeRect(const Rect& rect);
    void fillPath(const Path& path);
    void strokePath(const Path& path);
    void clearRect(const Rect& rect);
    // Narrows the clip; undone by restore.
    void clipToRect(const Rect& rect);
    void clipToPath(const Path& path);

    // The picture drawn into `rect` (nine-slice when it has cap insets); a
    // template picture is drawn in `tint` when given.
    void drawImage(const Image& image, const Rect& rect, std::optional<Color> tint = std::nullopt, double alpha = 1);
    // The picture placed in `bounds` by `mode`.
    void drawImage(const Image& image, const Rect& bounds, ContentMode mode, std::optional<Color> tint = std::nullopt,
                   double alpha = 1);
    // Text wrapped into `rect`'s width from its top left, in the given font and
    // colour for what the runs leave unset.
    void drawText(const AttributedString& text, const Rect& rect, const Font& font, const Color& color,
                  TextAlignment alignment, LineBreakMode lineBreakMode, int numberOfLines = 0);

    // Where a picture of `size` goes in `bounds` under `mode`.
    static Rect contentRect(ContentMode mode, Size size, const Rect& bounds);

private:
    cairo_t* cr_;
    Color fill_ = Color::black();
    Color stroke_ = Color::black();
    double lineWidth_ = 1;
};

} // namespace quoravel::platform::ui
