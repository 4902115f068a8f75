#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace quoravel::platform {
class Image;
}

namespace quoravel::platform::ui {

// A picture as views show it: pixels (premultiplied ARGB in a Cairo image
// surface) with a scale, so its size in points is pixels / scale; a
// rendering mode (a template picture is drawn in the tint colour, using only
// its alpha); and cap insets for nine-slice stretching. Immutable once made
// and shared (`std::shared_ptr<const Image>`); the "with…" operations make
// new pictures that share the pixels. Main thread.
//
// Named assets live in resources/Assets/ as "<name>.svg" or "<name>.png"
// ("Full Player Play Icon" → "Full Player Play Icon.svg", else "…@2x.png" for
// the screen's scale, other scales, "….png" at 1×); SVG is rasterised
// through librsvg at the main screen's scale, PNG and JPEG are decoded by
// platform::Image.
class Image {
public:
    enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };
    enum class ResizingMode { Stretch, Tile };

    // The asset of that name, or none: a missing or unreadable asset gives
    // none and one line on standard error (once per name). Names with a
    // path separator or a leading dot are refused. Results are cached per
    // name and screen scale.
    static std::shared_ptr<const Image> named(const std::string& name);
    static void clearNamedCache();
    // resources/Assets of the bundle.
    static std::string assetsDirectory();

    // PNG, JPEG or SVG bytes; an error for anything else or a broken file.
    // SVG is rasterised at `scale`.
    static Result<std::shared_ptr<const Image>> fromData(std::string_view bytes, double scale = 1);
    static std::shared_ptr<const Image> fromBitmap(const platform::Image& bitmap, double scale = 1);
    // Takes a reference on an ARGB32 image surface.
    static std::shared_ptr<const Image> fromSurface(cairo_surface_t* surface, double scale);

    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    Size size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }
    double scale() const { return scale_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    // The pixels; owned by the picture.
    cairo_surface_t* surface() const { return surface_; }
    // The whole picture resampled to w × h pixels (high quality), kept for
    // the next call of the same size: drawing a large picture small every
    // frame then costs a plain copy. Owned by the picture.
    cairo_surface_t* surfaceScaledTo(int width, int height) const;
    // Unpremultiplied colour of one pixel; clear outside the picture.
    Color pixel(int x, int y) const;
    platform::Image bitmap() const;
    Result<std::string> pngData() const;

    RenderingMode renderingMode() const { return renderingMode_; }
    bool isTemplate() const { return renderingMode_ == RenderingMode::AlwaysTemplate; }
    std::shared_ptr<const Image> withRenderingMode(RenderingMode mode) const;

    // Stretched in the middle only, the caps drawn at their size.
    std::shared_ptr<const Image> resizableImage(EdgeInsets capInsets,
                                                ResizingMode mode = ResizingMode::Stretch) const;
    const EdgeInsets& capInsets() const { return capInsets_; }
    ResizingMode resizingMode() const { return resizingMode_; }
    bool isResizable() const { return capInsets_ != EdgeInsets{}; }

    // The pixels in `pixelRect` (pixels, not points), with the same scale and
    // rendering mode; none when the rectangle isn't inside the picture.
    std::shared_ptr<const Image> cropped(int x, int y, int width, int height) const;
    // Frames of `frameSize` points cut from a sprite sheet row by row, left
    // to right, whole frames only, at most `count`. Empty when a frame is
    // taller than the sheet or `count` is 0.
    std::vector<std::shared_ptr<const Image>> sprites(Size frameSize, std::size_t count) const;

private:
    Image(cairo_surface_t* surface, double scale);
    std::shared_ptr<Image> copyWithSurface() const;

    cairo_surface_t* surface_ = nullptr;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    double scale_ = 1;
    RenderingMode renderingMode_ = RenderingMode::Automatic;
    EdgeInsets capInsets_;
    ResizingMode resizingMode_ = ResizingMode::Stretch;
    mutable cairo_surface_t* scaled_ = nullptr;
};

} // namespace quoravel::platform::ui
