/*
 * Turns encoded bytes, bitmaps and Cairo surfaces into shareable pictures, and finds and caches
 * asset files by name. Loading runs from named through readFile to fromData, which sends SVG to
 * rasteriseSvg and other bytes through the decoder and fromBitmap; both branches finish in
 * fromSurface, where the surface is checked. The constructor takes its own surface reference, so
 * code here that creates a surface still has to drop the one it holds. named keeps two
 * process-wide tables, one of loaded pictures and one of names already reported; they have no
 * lock, and clearNamedCache empties both.
 */
#include "platform/ui/Image.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace quoravel::platform::ui {

namespace {

constexpr const char* errorDomain = "com.quoravel.platform.ui.Image";
// Asset files larger than this are refused unread.
constexpr std::uintmax_t maxAssetBytes = 32 * 1024 * 1024;

// A cheap sniff, not a parse: the whole tag opening must lie within the first 1024 bytes, so an
// SVG with a longer prologue goes to the bitmap decoder instead.
bool looksLikeSvg(std::string_view bytes) {
    auto head = bytes.substr(0, 1024);
    return head.find("<svg") != std::string_view::npos;
}

// One SVG pixel becomes one point, and the surface gets `scale` pixels for each. The handle, the
// GError and the surface are released by hand, so a new early return has to free whichever of them
// exist by then.
Result<std::shared_ptr<const Image>> rasteriseSvg(std::string_view bytes, double scale) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
    if (!handle) {
        std::string text = error ? error->message : "unreadable SVG";
        if (error)
            g_error_free(error);
        return makeError(errorDomain, 1, "broken SVG: " + text);
    }
    double width = 0, height = 0;
    // This fails when the document's width and height cannot be turned into pixels, for instance
    // percentages or none at all; the viewBox then supplies the size.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
        gboolean hasViewBox = FALSE;
        RsvgRectangle viewBox{};
        rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
        if (hasViewBox) {
            width = viewBox.width;
            height = viewBox.height;
        }
    }
    // Written as a negated test so that NaN is refused along with zero and negative sizes. The
    // limit is checked on doubles, before the casts to int below.
    if (!(width > 0 && height > 0) || width * scale > platform::Image::maxDimension ||
        height * scale > platform::Image::maxDimension) {
        g_object_unref(handle);
        return makeError(errorDomain, 1, "SVG without a usable size");
    }
    // Rounds up so that a partial pixel at the edge still has room: 10.1 points at scale 2 is
    // 20.2, giving 21. Taking off 1e-6 first keeps a product such as 36.0000000001 from growing to
    // 37.
    int pw = std::max(1, static_cast<int>(std::ceil(width * scale - 1e-6)));
    int ph = std::max(1, static_cast<int>(std::ceil(height * scale - 1e-6)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t* cr = cairo_create(surface);
    // With the context scaled, the viewport below is given in points and the drawing fills the
    // pixel surface.
    cairo_scale(cr, scale, scale);
    RsvgRectangle viewport{0, 0, width, height};
    bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    g_object_unref(handle);
    if (!ok) {
        std::string text = error ? error->message : "SVG not drawn";
        if (error)
            g_error_free(error);
        cairo_surface_destroy(surface);
        return makeError(errorDomain, 1, "broken SVG: " + text);
    }
    cairo_surface_flush(surface);
    auto image = Image::fromSurface(surface, scale);
    cairo_surface_destroy(surface);
    return image;
}

// Keyed by name and exact screen scale, because an SVG is rasterised for one scale and a bitmap is
// chosen by it. As a function-local static it is built on first use, whatever the order of static
// initialisation.
std::map<std::pair<std::string, double>, std::shared_ptr<const Image>>& namedCache() {
    static std::map<std::pair<std::string, double>, std::shared_ptr<const Image>> cache;
    return cache;
}

// Names alone, without the scale: once a name has been reported, later failures stay silent at
// other scales and for other reasons until the cache is cleared.
std::set<std::string>& reportedNames() {
    static std::set<std::string> names;
    return names;
}

// One line per name, whatever the engines' messages hold.
void reportOnce(const std::string& name, std::string text) {
    // insert reports false in `second` when the name was already there, so the test and the record
    // are one step.
    if (!reportedNames().insert(name).second)
        return;
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    std::fprintf(stderr, "Image: asset \"%s\": %s\n", name.c_str(), text.c_str());
}

// The asset folder is the bundle's: a link inside it may be followed, but
// only to a regular file, opened without waiting (a FIFO is refused).
Result<std::string> readFile(const std::filesystem::path& path) {
    // The size limit is handed to the reader, so an oversized file comes back as an error instead
    // of bytes. The reader's error is cut down to a short phrase because named prints the
    // description after the asset name.
    auto bytes = Files::read(path, maxAssetBytes, Files::Links::Followed);
    if (!bytes) {
        const Error& error = bytes.error();
        return makeError(errorDomain, 2, error.code == Files::tooLarge ? "too large" : "unreadable");
    }
    return bytes;
}

} // namespace

// Adds a reference and leaves the caller's own untouched. A scale that is not positive becomes 1,
// since size() divides by it.
Image::Image(cairo_surface_t* surface, double scale)
    : surface_(cairo_surface_reference(surface)), pixelWidth_(cairo_image_surface_get_width(surface)),
      pixelHeight_(cairo_image_surface_get_height(surface)), scale_(scale > 0 ? scale : 1) {}

// Drops only this picture's reference; pixels shared with copies made by withRenderingMode or
// resizableImage live until the last of them goes.
Image::~Image() {
    cairo_surface_destroy(surface_);
    if (scaled_)
        cairo_surface_destroy(scaled_);
}

// Remembers one size only: a call with another size destroys the earlier surface, so a returned
// pointer must not be kept across such a call, and alternating between two sizes resamples each
// time. Width and height scale separately, so the aspect ratio is the caller's concern.
cairo_surface_t* Image::surfaceScaledTo(int width, int height) const {
    if (scaled_ && cairo_image_surface_get_width(scaled_) == width &&
        cairo_image_surface_get_height(scaled_) == height)
        return scaled_;
    if (scaled_)
        cairo_surface_destroy(scaled_);
    scaled_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(scaled_);
    cairo_scale(cr, double(width) / pixelWidth_, double(height) / pixelHeight_);
    cairo_set_source_surface(cr, surface_, 0, 0);
    // Filter and extend belong to the pattern that cairo_set_source_surface has just made, so they
    // must be set after it. Padding repeats the border pixels; otherwise the filter would mix in
    // transparency from outside and fade the edges.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return scaled_;
}

// The other functions read pixels as 32-bit words with alpha in the top byte, hence null for
// anything but a healthy ARGB32 image surface.
std::shared_ptr<const Image> Image::fromSurface(cairo_surface_t* surface, double scale) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return nullptr;
    return std::shared_ptr<const Image>(new Image(surface, scale));
}

// Converts straight-alpha RGBA bytes to Cairo's premultiplied native-endian words. Rows are
// addressed through the stride, which Cairo chooses and which may be larger than width times 4.
std::shared_ptr<const Image> Image::fromBitmap(const platform::Image& bitmap, double scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const auto& rgba = bitmap.rgba();
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* src = rgba.data() + static_cast<std::size_t>(y) * bitmap.width() * 4;
        for (int x = 0; x < bitmap.width(); ++x, src += 4) {
            std::uint32_t a = src[3];
            // Multiplies by alpha and rounds to nearest: 128 at alpha 128 gives (16384 + 127) /
            // 255 = 64. A full 255 gives exactly the alpha, so no channel exceeds it, as
            // premultiplied pixels require.
            auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre(src[0]) << 16) | (pre(src[1]) << 8) | pre(src[2]);
        }
    }
    // Cairo has to be told about pixels written behind its back, just as the flush had to come
    // before the direct access.
    cairo_surface_mark_dirty(surface);
    auto image = fromSurface(surface, scale);
    cairo_surface_destroy(surface);
    return image;
}

Result<std::shared_ptr<const Image>> Image::fromData(std::string_view bytes, double scale) {
    if (looksLikeSvg(bytes))
        return rasteriseSvg(bytes, scale);
    auto decoded = platform::Image::decode(bytes);
    if (!decoded)
        return std::unexpected(decoded.error());
    auto image = fromBitmap(*decoded, scale);
    if (!image)
        return makeError(errorDomain, 3, "no memory for the picture");
    return image;
}

std::string Image::assetsDirectory() { return (Paths::resourcesDirectory() / "Assets").string(); }

// Pictures still held elsewhere stay valid, since the cache only shares ownership. Names that
// failed before may be reported again.
void Image::clearNamedCache() {
    namedCache().clear();
    reportedNames().clear();
}

// The first candidate that exists as a regular file decides the outcome: if it is broken or too
// large the result is none, and later candidates are not tried. Only successes are cached, so a
// missing name searches the folder again on every call.
std::shared_ptr<const Image> Image::named(const std::string& name) {
    // Must come before the name is joined to the folder: a separator could lead out of it, and a
    // path starting with a slash would replace it altogether.
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        reportOnce(name, "not an asset name");
        return nullptr;
    }
    double scale = Screen::main().scale;
    auto key = std::make_pair(name, scale);
    auto& cache = namedCache();
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    std::filesystem::path folder = assetsDirectory();
    // The vector file first, then bitmaps: one exported for this scale, the
    // other scales, and a plain one at one pixel per point.
    int screenScale = static_cast<int>(std::lround(scale));
    std::vector<std::pair<std::string, double>> candidates = {{name + ".svg", scale}};
    // Each number is both the file suffix and the picture's scale, so a 72-pixel @3x file and a
    // 48-pixel @2x file both measure 24 points. At screen scale 2 the order is 2, 3, 2, 1; the
    // repeat merely looks for a file already found absent.
    for (int s : {screenScale, 3, 2, 1})
        candidates.emplace_back(name + "@" + std::to_string(s) + "x.png", s);
    candidates.emplace_back(name + ".png", 1);
    candidates.emplace_back(name + ".jpg", 1);
    for (const auto& [file, fileScale] : candidates) {
        std::filesystem::path path = folder / file;
        std::error_code ec;
        // The error_code overload does not throw; a path that cannot be examined counts as absent
        // and the search goes on.
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        auto bytes = readFile(path);
        if (!bytes) {
            reportOnce(name, bytes.error().description);
            return nullptr;
        }
        auto image = fromData(*bytes, fileScale);
        if (!image) {
            reportOnce(name, image.error().text());
            return nullptr;
        }
        cache[key] = *image;
        return *image;
    }
    reportOnce(name, "not found in " + folder.string());
    return nullptr;
}

// Undoes the premultiplication by dividing each channel by alpha. Zero alpha returns early because
// the division would be by zero and no colour is left to recover.
Color Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixelWidth_ || y >= pixelHeight_)
        return Color::clear();
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
    double a = (v >> 24) / 255.0;
    if (a <= 0)
        return Color::clear();
    return {((v >> 16) & 0xff) / 255.0 / a, ((v >> 8) & 0xff) / 255.0 / a, (v & 0xff) / 255.0 / a, a};
}

// The reverse of fromBitmap, into tightly packed rows with no stride padding.
platform::Image Image::bitmap() const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(pixelWidth_) * pixelHeight_ * 4);
    for (int y = 0; y < pixelHeight_; ++y) {
        auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < pixelWidth_; ++x) {
            std::uint32_t v = row[x];
            std::uint32_t a = v >> 24;
            // Rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap at 255
            // covers surfaces where a channel is larger than its alpha, and zero alpha yields 0
            // instead of dividing.
            auto un = [a](std::uint32_t c) { return a ? std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
            std::uint8_t* out = rgba.data() + (static_cast<std::size_t>(y) * pixelWidth_ + x) * 4;
            out[0] = static_cast<std::uint8_t>(un((v >> 16) & 0xff));
            out[1] = static_cast<std::uint8_t>(un((v >> 8) & 0xff));
            out[2] = static_cast<std::uint8_t>(un(v & 0xff));
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    auto image = platform::Image::fromRgba(pixelWidth_, pixelHeight_, std::move(rgba));
    if (!image)
        fatalError("Image: a picture's own pixels did not make a bitmap");
    return std::move(*image);
}

// Goes through bitmap() because PNG stores straight, not premultiplied, alpha.
Result<std::string> Image::pngData() const { return bitmap().pngData(); }

// Returned non-const so that the callers can change a field before the picture is shared as const.
// A new field has to be copied here too, or derived pictures lose it; the resampled surface is
// left out, and each copy builds its own.
std::shared_ptr<Image> Image::copyWithSurface() const {
    auto copy = std::shared_ptr<Image>(new Image(surface_, scale_));
    copy->renderingMode_ = renderingMode_;
    copy->capInsets_ = capInsets_;
    copy->resizingMode_ = resizingMode_;
    return copy;
}

std::shared_ptr<const Image> Image::withRenderingMode(RenderingMode mode) const {
    auto copy = copyWithSurface();
    copy->renderingMode_ = mode;
    return copy;
}

std::shared_ptr<const Image> Image::resizableImage(EdgeInsets capInsets, ResizingMode mode) const {
    auto copy = copyWithSurface();
    copy->capInsets_ = capInsets;
    copy->resizingMode_ = mode;
    return copy;
}

// Copies the pixels, so the result does not keep the larger surface alive. The rendering mode
// carries over, while cap insets and resizing mode return to their defaults.
std::shared_ptr<const Image> Image::cropped(int x, int y, int width, int height) const {
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > pixelWidth_ || y + height > pixelHeight_)
        return nullptr;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(out);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The negative offset moves pixel (x, y) of the source to the origin of the new surface.
    cairo_set_source_surface(cr, surface_, -x, -y);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto image = std::shared_ptr<Image>(new Image(out, scale_));
    cairo_surface_destroy(out);
    image->renderingMode_ = renderingMode_;
    return image;
}

std::vector<std::shared_ptr<const Image>> Image::sprites(Size frameSize, std::size_t count) const {
    std::vector<std::shared_ptr<const Image>> frames;
    // Frames are cut on whole pixels: 24 points at scale 2 is 48, so a sheet 100 pixels wide gives
    // two frames per row and leaves 4 pixels unused. A frame wider than the sheet never enters the
    // inner loop and gives an empty result.
    int fw = static_cast<int>(std::lround(frameSize.width * scale_));
    int fh = static_cast<int>(std::lround(frameSize.height * scale_));
    if (count == 0 || fw <= 0 || fh <= 0 || fh > pixelHeight_)
        return frames;
    for (int y = 0; y + fh <= pixelHeight_ && frames.size() < count; y += fh)
        for (int x = 0; x + fw <= pixelWidth_ && frames.size() < count; x += fw)
            frames.push_back(cropped(x, y, fw, fh));
    return frames;
}

} // namespace quoravel::platform::ui
