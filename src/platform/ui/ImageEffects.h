#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/ContentMode.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"

#include <memory>
#include <optional>

typedef struct _cairo_surface cairo_surface_t;

namespace quoravel::platform::ui {

class View;

// Picture operations the screens use for soft backgrounds and snapshots.
// Stateless; main thread (they draw through the renderer and Pango).
class ImageEffects {
public:
    // The box-blur-and-tint routine: the picture blurred by `radius` points
    // (three box passes, close to a Gaussian), its saturation multiplied by
    // `saturation` (1: unchanged), where `mask` is opaque only when one is
    // given (the sharp picture elsewhere), then covered with `tint` when
    // given. Same size and scale; none for an empty picture.
    static std::shared_ptr<const Image> applyBlur(const Image& image, double radius, std::optional<Color> tint,
                                                  double saturation, const Image* mask = nullptr);
    // The picture drawn into `size` points by `mode` (aspect fill crops the
    // long side) at the main screen's scale; none for an empty size.
    static std::shared_ptr<const Image> resized(const Image& image, Size size,
                                                ContentMode mode = ContentMode::ScaleAspectFill,
                                                Opaque opaque = Opaque::No);
    // The view's tree as drawn, over its bounds, at the main screen's scale;
    // none for a view of empty size.
    static std::shared_ptr<const Image> snapshot(View& view, Opaque opaque = Opaque::Yes);

    // Blurs an ARGB32 surface in place: three box passes of half-width
    // `radius` pixels, edges extended.
    static void boxBlur(cairo_surface_t* surface, int radius);
    // Scales the saturation of an ARGB32 surface in place.
    static void saturate(cairo_surface_t* surface, double saturation);
};

} // namespace quoravel::platform::ui
