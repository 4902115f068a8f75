#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/Image.h"

#include <cstddef>
#include <filesystem>
#include <memory>

typedef struct _cairo cairo_t;

namespace quoravel::platform::ui {
class Layer;
class View;
}

namespace quoravel::platform::ui::render {

// Draws view trees with Cairo: backgrounds, rounded corners and clipping,
// borders, shadows, contents pictures in their content modes and tints,
// shape and gradient layers, masks, transforms, group opacity, blurred
// backdrops, text through Pango, and views' own `draw`. Hidden layers and
// layers of zero opacity are skipped with their sublayers. It reads each
// layer's presentation state only, so running animations show. Main
// thread; it neither lays out nor changes the model, except that `render`
// and `renderToPng` lay the tree out first (layoutIfNeeded), as a frame on
// screen would.
class Renderer {
public:
    // Draws `layer` with its sublayers; `cr`'s user space is the layer's
    // superlayer's coordinate space.
    static void renderLayer(const Layer& layer, cairo_t* cr);
    // Draws the view and its subtree in the view's own coordinate space
    // (its position and transform are left out; its opacity is kept).
    static void renderInContext(View& view, cairo_t* cr);
    // As renderInContext, but only the layer's sublayers from `first` up to
    // (not including) `last`, and its own background, contents and border
    // only `withOwn`: a window drawn in two pictures, one below and one
    // above the widgets placed over it.
    static void renderPartInContext(View& view, cairo_t* cr, std::size_t first, std::size_t last, bool withOwn);
    // The view's bounds drawn on a transparent picture at `scale` (0: the
    // main screen's); none for an empty view.
    static std::shared_ptr<const Image> render(View& view, double scale = 0);
    static Result<void> renderToPng(View& view, const std::filesystem::path& path, double scale = 0);
};

} // namespace quoravel::platform::ui::render
