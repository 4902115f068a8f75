/*
 * Paints a layer tree onto a Cairo context, back to front, from the presentation state of its
 * layers. The entry points make a short-lived Painter; its drawLayer places a layer in its
 * superlayer and hands over to drawContent, which paints the layer and calls drawLayer for the
 * sublayers. The ones that take a view start at drawContent, so the view's own transform stays
 * out. The matrix, clip and current path of the context are shared by all steps: saves and
 * restores must pair up, and a path left unused must be cleared by hand, because cairo_restore
 * does not bring back the earlier path.
 */
#include "platform/ui/render/Renderer.h"

#include "platform/ui/BackdropLayer.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageEffects.h"
#include "platform/ui/Layer.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/View.h"

#include <cairo.h>

#include <cmath>
#include <fstream>

namespace quoravel::platform::ui::render {

namespace {

// `alpha` multiplies the colour's own alpha, so a colour of alpha 0.5 with a factor of 0.4 paints
// at 0.2.
void setSource(cairo_t* cr, const Color& c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

void applyTransform(cairo_t* cr, const AffineTransform& t) {
    cairo_matrix_t m;
    // Cairo takes the matrix as xx, yx, xy, yy, x0, y0, which is the order a, b, c, d, tx, ty.
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &m);
}

// Pixels per point of the current transform (its mean scale).
double deviceScale(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The root of the determinant's size ignores rotation: a quarter turn at scale 2 has xx = yy =
    // 0, xy = -2, yx = 2, which gives 2. Scales of 2 and 3 on the two axes give about 2.45.
    return std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
}

// Whole device pixels, with x1 and y1 exclusive, so x1 - x0 is the width of an image that covers
// the box.
struct DeviceBox {
    int x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The device-space box of the current path, grown by `margin` pixels.
DeviceBox pathDeviceBox(cairo_t* cr, int margin) {
    double x0, y0, x1, y1;
    cairo_save(cr);
    // Cairo keeps the path in device space, so under the identity matrix the extents come out in
    // pixels. The path survives the save and restore, and callers go on to use it.
    cairo_identity_matrix(cr);
    cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    cairo_restore(cr);
    return {static_cast<int>(std::floor(x0)) - margin, static_cast<int>(std::floor(y0)) - margin,
            static_cast<int>(std::ceil(x1)) + margin, static_cast<int>(std::ceil(y1)) + margin};
}

// The clip in device pixels, rounded outwards so that partly covered pixels count.
DeviceBox clipDeviceBox(cairo_t* cr) {
    double x0, y0, x1, y1;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_restore(cr);
    return {static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), static_cast<int>(std::ceil(x1)),
            static_cast<int>(std::ceil(y1))};
}

// Boxes that do not meet give an inverted box, which empty() reports: 0 to 10 with 20 to 30 gives
// x0 = 20 and x1 = 10.
DeviceBox intersect(DeviceBox a, DeviceBox b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Shared edges count as contained, so a screen exactly as large as the area can hide it.
bool contains(const Rect& outer, const Rect& inner) {
    return outer.minX() <= inner.minX() && outer.minY() <= inner.minY() && outer.maxX() >= inner.maxX() &&
           outer.maxY() >= inner.maxY();
}

// Whether `layer` hides all of `area` (its superlayer's coordinates) from
// what lies below it: shown whole, unrotated, with an opaque background over
// the area, or with a sublayer near its top that hides it (`depth` levels
// down), as a screen presented over another does.
bool hides(const Layer& layer, const Rect& area, int depth) {
    // A mask may let what is below show through at any point, so such a layer is never taken to
    // hide anything.
    if (layer.mask())
        return false;
    const LayerState s = layer.presentation();
    if (s.hidden || s.opacity < 1)
        return false;
    const AffineTransform t = Layer::transformToSuperlayer(s);
    // Only a positive scale and a move are accepted: then the area is still an upright rectangle
    // in the layer's coordinates and the test below is exact.
    if (t.b != 0 || t.c != 0 || t.a <= 0 || t.d <= 0)
        return false;
    const Rect local = t.inverted().apply(area);
    // Insetting by the whole corner radius keeps clear of the rounded corners. Bounds of 0 to 100
    // with a radius of 10 count as solid from 10 to 90; the error is on the side of drawing too
    // much.
    const Rect solid = s.bounds.insetBy(s.cornerRadius, s.cornerRadius);
    if (s.backgroundColor && s.backgroundColor->alpha >= 1 && contains(solid, local))
        return true;
    // A clipping layer cuts its sublayers to the same rounded outline, so they cannot hide more
    // than the solid part either.
    if (depth <= 0 || (s.masksToBounds && !contains(solid, local)))
        return false;
    const auto& sublayers = layer.sublayers();
    // Goes from the topmost sublayer down and gives up after two, which with `depth` bounds the
    // cost of the search. A wrong "no" costs only drawing time.
    for (std::size_t i = sublayers.size(), tried = 0; i-- > 0 && tried < 2; ++tried)
        if (hides(*sublayers[i], local, depth - 1))
            return true;
    return false;
}

// Which of a tree's top layer's sublayers are drawn, and whether its own
// content is: a window drawn in two parts draws some in each.
struct Part {
    // The range is half open. The default `last` is the largest size_t, which drawContent cuts
    // down to the number of sublayers, so a default Part means the whole layer.
    std::size_t first = 0;
    std::size_t last = static_cast<std::size_t>(-1);
    bool own = true;
};

// Lives for one render call and draws through the context it is given. Each drawing helper expects
// the matrix to be that of the layer being drawn.
class Painter {
public:
    Painter(cairo_t* cr) : cr_(cr) {
        cairo_surface_t* target = cairo_get_target(cr);
        // A blurred backdrop needs pixels that can be read back. With any other target backdrop_
        // stays null and drawBackdrop paints just the tint.
        if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE &&
            cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32)
            backdrop_ = target;
    }

    void drawLayer(const Layer& layer) {
        LayerState s = layer.presentation();
        if (s.hidden || s.opacity <= 0)
            return;
        // The save keeps this layer's transform from reaching its siblings, which are drawn next
        // with the same context.
        cairo_save(cr_);
        applyTransform(cr_, Layer::transformToSuperlayer(s));
        drawContent(layer, s);
        cairo_restore(cr_);
    }

    // The layer in its own coordinates. At the top of a tree, what a
    // sublayer near the top hides of the clip (a screen presented over
    // another) is not drawn, and only `part` is.
    void drawContent(const Layer& layer, const LayerState& s, bool top = false, Part part = {}) {
        // Tested here as well as in drawLayer, because the view entry points call this directly.
        if (s.opacity <= 0)
            return;
        const Rect b = s.bounds;
        // Only what meets the clip shows: a repaint of a small part of a
        // window leaves the rest of the tree alone.
        const Rect clip = clipExtents();
        // Only a clipping layer can be dropped as a whole here, since the sublayers of others may
        // reach outside its bounds. The two extra points keep a layer that just touches the clip.
        if (clip.isEmpty() || (s.masksToBounds && !b.insetBy(-2, -2).intersects(clip)))
            return;
        const auto& sublayers = layer.sublayers();
        const std::size_t endShown = std::min(part.last, sublayers.size());
        std::size_t firstShown = std::min(part.first, endShown);
        // True when the layer's own background and content are left out, either because the part
        // excludes them or because a sublayer covers them.
        bool underAll = !part.own;
        // Looks at up to four sublayers from the top. If the one at index 3 hides the clip,
        // drawing starts at 3, and sublayers 0 to 2 and the layer's own background are skipped.
        if (top)
            for (std::size_t i = endShown, tried = 0; i-- > firstShown && tried < 4; ++tried)
                if (hides(*sublayers[i], clip, 2)) {
                    firstShown = i;
                    underAll = true;
                    break;
                }
        const auto own = layer.ownPaintArea(s);
        // Without a known paint area the layer is taken to meet the clip, so it is drawn rather
        // than missed.
        const bool meetsClip = !own || own->intersects(clip);
        // Its border goes over its sublayers; the rest of it under them.
        const bool paintsOwn = meetsClip && !underAll;
        if (!meetsClip && sublayers.empty())
            return;
        // Opacity and masks apply to the layer and its sublayers as one picture. Fading each piece
        // alone would let a background show through a label that covers it.
        bool group = s.opacity < 1 || layer.mask();
        if (group)
            cairo_push_group(cr_);

        // The shadow falls outside the bounds, where a clipping layer shows nothing. It is drawn
        // first so that the layer's own fill covers its inner part.
        if (paintsOwn && !s.masksToBounds)
            drawShadow(s);
        Path outline = Path::roundedRect(b, s.cornerRadius);
        if (paintsOwn && s.backgroundColor && s.backgroundColor->alpha > 0) {
            outline.apply(cr_);
            setSource(cr_, *s.backgroundColor);
            cairo_fill(cr_);
        }
        if (const auto& pattern = layer.backgroundPattern(); paintsOwn && pattern)
            drawPattern(*pattern, outline, b);
        // This save ends before the border is drawn, so the border is not cut by the clip set
        // here, and line and fill settings made by the content do not reach it.
        cairo_save(cr_);
        if (s.masksToBounds) {
            outline.apply(cr_);
            cairo_clip(cr_);
        }
        // When the layer's own content is left out, the Plain case skips the drawing special to
        // its kind.
        switch (paintsOwn ? layer.kind() : Layer::Kind::Plain) {
        case Layer::Kind::Shape:
            drawShape(static_cast<const ShapeLayer&>(layer), s);
            break;
        case Layer::Kind::Gradient:
            drawGradient(s);
            break;
        case Layer::Kind::Backdrop:
            drawBackdrop(static_cast<const BackdropLayer&>(layer), s, outline);
            break;
        case Layer::Kind::Plain:
            break;
        }
        if (const auto& contents = layer.contents(); paintsOwn && contents) {
            GraphicsContext context(cr_);
            context.drawImage(*contents, b, layer.contentsGravity(), layer.contentsTint());
        }
        if (View* view = layer.owningView(); paintsOwn && view) {
            // A view's draw may change the matrix, clip or colours; the restore undoes that before
            // the sublayers are drawn.
            cairo_save(cr_);
            GraphicsContext context(cr_);
            view->draw(context, b);
            cairo_restore(cr_);
        }
        for (std::size_t i = firstShown; i < endShown; ++i)
            drawLayer(*sublayers[i]);
        cairo_restore(cr_);

        if (meetsClip && part.own && s.borderWidth > 0 && s.borderColor.alpha > 0) {
            // A stroke is centred on its path, so the path moves in by half the width to keep the
            // border inside the bounds. A width of 4 and a corner radius of 10 give an inset of 2
            // and a path radius of 8, whose outer edge again has radius 10.
            double half = s.borderWidth / 2;
            Path border = Path::roundedRect(b.insetBy(half, half), std::max(0.0, s.cornerRadius - half));
            border.apply(cr_);
            setSource(cr_, s.borderColor);
            cairo_set_line_width(cr_, s.borderWidth);
            cairo_stroke(cr_);
        }

        if (group) {
            cairo_pattern_t* content = cairo_pop_group(cr_);
            if (const auto& mask = layer.mask()) {
                // The mask is drawn as an ordinary layer into a group of its own, in this layer's
                // coordinates; its alpha then decides how much of the content shows.
                cairo_push_group(cr_);
                drawLayer(*mask);
                cairo_pattern_t* maskPattern = cairo_pop_group(cr_);
                // cairo_mask takes no opacity, so the masked content is first gathered in one more
                // group and that is painted with the alpha.
                if (s.opacity < 1) {
                    cairo_push_group(cr_);
                    cairo_set_source(cr_, content);
                    cairo_mask(cr_, maskPattern);
                    cairo_pop_group_to_source(cr_);
                    cairo_paint_with_alpha(cr_, s.opacity);
                } else {
                    cairo_set_source(cr_, content);
                    cairo_mask(cr_, maskPattern);
                }
                cairo_pattern_destroy(maskPattern);
            } else {
                cairo_set_source(cr_, content);
                cairo_paint_with_alpha(cr_, s.opacity);
            }
            cairo_pattern_destroy(content);
        }
    }

private:
    // The clip's bounding box in the current user space.
    Rect clipExtents() const {
        double x0, y0, x1, y1;
        cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
        return {x0, y0, x1 - x0, y1 - y0};
    }

    // The shadow of the shadow path, else of the rounded bounds: the shape
    // filled in the shadow colour, blurred by the radius, offset.
    void drawShadow(const LayerState& s) {
        if (s.shadowOpacity <= 0 || !s.shadowColor || s.shadowColor->alpha <= 0)
            return;
        // A layer without a visible background casts a shadow only if it has an explicit shadow
        // path.
        bool filled = (s.backgroundColor && s.backgroundColor->alpha > 0) || s.shadowPath;
        if (!filled)
            return;
        Path shape = s.shadowPath ? *s.shadowPath : Path::roundedRect(s.bounds, s.cornerRadius);
        double scale = deviceScale(cr_);
        // The radius is about two standard deviations of the blur.
        int blur = static_cast<int>(std::lround(s.shadowRadius * scale / 2));
        cairo_save(cr_);
        cairo_translate(cr_, s.shadowOffset.width, s.shadowOffset.height);
        shape.apply(cr_);
        // The margin leaves room for the blur to spread. A radius of 6 at scale 2 gives a blur of
        // 6 pixels and a margin of 20.
        DeviceBox box = pathDeviceBox(cr_, 3 * blur + 2);
        // What the blur carries into the clip comes from as far outside it,
        // so a window repainted in parts shows the same shadow as a whole one.
        DeviceBox clip = clipDeviceBox(cr_);
        box = intersect(box, {clip.x0 - 3 * blur - 2, clip.y0 - 3 * blur - 2, clip.x1 + 3 * blur + 2,
                              clip.y1 + 3 * blur + 2});
        if (box.empty()) {
            // The restore would leave the shape as the current path, and a later fill could pick
            // it up.
            cairo_new_path(cr_);
            cairo_restore(cr_);
            return;
        }
        cairo_surface_t* shadow = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.x1 - box.x0, box.y1 - box.y0);
        cairo_t* sc = cairo_create(shadow);
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        // Moves the box's corner to the image's origin while keeping scale and rotation, so the
        // shape is drawn at full device resolution.
        m.x0 -= box.x0;
        m.y0 -= box.y0;
        cairo_set_matrix(sc, &m);
        shape.apply(sc);
        setSource(sc, *s.shadowColor, s.shadowOpacity);
        cairo_fill(sc);
        cairo_destroy(sc);
        ImageEffects::boxBlur(shadow, blur);
        cairo_new_path(cr_);
        // The shadow image is already in device pixels, so it is painted without the layer's
        // matrix, at the box's corner.
        cairo_identity_matrix(cr_);
        cairo_set_source_surface(cr_, shadow, box.x0, box.y0);
        cairo_paint(cr_);
        cairo_restore(cr_);
        cairo_surface_destroy(shadow);
    }

    void drawPattern(const Image& image, const Path& outline, const Rect& b) {
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image.surface());
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t m;
        // A pattern matrix maps from user space to image pixels: first the bounds' origin is taken
        // off, then points become pixels. At image scale 2, a point 10 to the right of the origin
        // reads pixel 20, so the tiling starts at the layer's corner.
        cairo_matrix_init_scale(&m, image.scale(), image.scale());
        cairo_matrix_translate(&m, -b.x(), -b.y());
        cairo_pattern_set_matrix(pattern, &m);
        outline.apply(cr_);
        cairo_set_source(cr_, pattern);
        cairo_fill(cr_);
        cairo_pattern_destroy(pattern);
    }

    void drawShape(const ShapeLayer& layer, const LayerState& s) {
        if (!s.path || s.path->isEmpty())
            return;
        const Path& path = *s.path;
        if (s.fillColor && s.fillColor->alpha > 0) {
            path.apply(cr_);
            cairo_set_fill_rule(cr_, layer.fillRule() == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                            : CAIRO_FILL_RULE_WINDING);
            setSource(cr_, *s.fillColor);
            cairo_fill(cr_);
        }
        double start = std::clamp(s.strokeStart, 0.0, 1.0), end = std::clamp(s.strokeEnd, 0.0, 1.0);
        // An empty or reversed range strokes nothing, which also spares measuring the path.
        if (!s.strokeColor || s.strokeColor->alpha <= 0 || s.lineWidth <= 0 || end <= start)
            return;
        path.apply(cr_);
        cairo_set_line_width(cr_, s.lineWidth);
        cairo_set_line_cap(cr_, layer.lineCap() == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                : layer.lineCap() == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                     : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, layer.lineJoin() == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                 : layer.lineJoin() == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                       : CAIRO_LINE_JOIN_MITER);
        if (start > 0 || end < 1) {
            // Part of the stroke: one dash of the wanted length, starting
            // where the wanted part starts.
            double length = pathLength();
            // With a length of 100, start 0.25 and end 0.75 the dash is 50, the gap 101 and the
            // offset 126. The stroke thus begins in the gap with 25 left, then draws 50. The gap
            // is longer than the path, so the dash does not come round again.
            double on = (end - start) * length;
            double dashes[2] = {on, length + 1};
            cairo_set_dash(cr_, dashes, 2, -start * length + (on + length + 1));
        }
        setSource(cr_, *s.strokeColor);
        cairo_stroke(cr_);
        cairo_set_dash(cr_, nullptr, 0, 0);
    }

    // Length of the current path in user space, curves flattened.
    double pathLength() {
        cairo_path_t* flat = cairo_copy_path_flat(cr_);
        double length = 0, x = 0, y = 0, sx = 0, sy = 0;
        // The header's length counts the header itself and its points, so adding it lands on the
        // next element.
        for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
            const cairo_path_data_t* d = &flat->data[i];
            switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO:
                x = sx = d[1].point.x;
                y = sy = d[1].point.y;
                break;
            case CAIRO_PATH_LINE_TO:
                length += std::hypot(d[1].point.x - x, d[1].point.y - y);
                x = d[1].point.x;
                y = d[1].point.y;
                break;
            // Closing draws a line back to the start of the subpath, which counts too: sides of 3
            // and 4 closed by 5 give 12.
            case CAIRO_PATH_CLOSE_PATH:
                length += std::hypot(sx - x, sy - y);
                x = sx;
                y = sy;
                break;
            default:
                break;
            }
        }
        cairo_path_destroy(flat);
        return length;
    }

    void drawGradient(const LayerState& s) {
        if (s.colors.empty())
            return;
        const Rect& b = s.bounds;
        // Start and end points are fractions of the bounds: x = 0.5 is the middle, whatever the
        // size.
        cairo_pattern_t* pattern =
            cairo_pattern_create_linear(b.x() + s.startPoint.x * b.width(), b.y() + s.startPoint.y * b.height(),
                                        b.x() + s.endPoint.x * b.width(), b.y() + s.endPoint.y * b.height());
        std::size_t n = s.colors.size();
        for (std::size_t i = 0; i < n; ++i) {
            // A colour without a location gets an even place by its index: three colours fall at
            // 0, 0.5 and 1. A single colour is handled apart to avoid dividing zero by zero.
            double at = i < s.locations.size() ? s.locations[i] : (n == 1 ? 0 : double(i) / double(n - 1));
            const Color& c = s.colors[i];
            cairo_pattern_add_color_stop_rgba(pattern, at, c.red, c.green, c.blue, c.alpha);
        }
        cairo_set_source(cr_, pattern);
        cairo_rectangle(cr_, b.x(), b.y(), b.width(), b.height());
        cairo_fill(cr_);
        cairo_pattern_destroy(pattern);
    }

    // What was drawn below, in device pixels under the layer, blurred and
    // tinted, painted back inside the layer's outline.
    void drawBackdrop(const BackdropLayer& layer, const LayerState& s, const Path& outline) {
        outline.apply(cr_);
        // The outline stays the current path from here to the fills below; measuring the boxes
        // does not consume it.
        DeviceBox box = intersect(pathDeviceBox(cr_, 0), clipDeviceBox(cr_));
        if (backdrop_) {
            // Pixels outside the target image do not exist, so the box must end at its edges.
            box = intersect(box, {0, 0, cairo_image_surface_get_width(backdrop_),
                                  cairo_image_surface_get_height(backdrop_)});
        }
        if (box.empty() || !backdrop_) {
            if (layer.tint()) {
                setSource(cr_, *layer.tint());
                cairo_fill(cr_);
            }
            cairo_new_path(cr_);
            return;
        }
        // Finishes pending drawing, so that the copy holds everything painted below this layer so
        // far.
        cairo_surface_flush(backdrop_);
        cairo_surface_t* behind = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.x1 - box.x0, box.y1 - box.y0);
        cairo_t* bc = cairo_create(behind);
        cairo_set_operator(bc, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(bc, backdrop_, -box.x0, -box.y0);
        cairo_paint(bc);
        cairo_destroy(bc);
        double scale = deviceScale(cr_);
        double radius = layer.blurRadius() * scale;
        // Turns the blur radius into a box width and halves it in whole numbers: a radius of 10
        // pixels gives 18.8, rounded to a width of 19, and so a box radius of 9.
        int boxRadius = static_cast<int>(std::floor(radius * 3 * std::sqrt(2 * M_PI) / 4 + 0.5)) / 2;
        ImageEffects::boxBlur(behind, boxRadius);
        ImageEffects::saturate(behind, layer.saturation());
        cairo_save(cr_);
        cairo_identity_matrix(cr_); // the path stays where it was built
        cairo_set_source_surface(cr_, behind, box.x0, box.y0);
        // Filling the outline, not painting the whole box, keeps the blur inside rounded corners.
        // The path is preserved for the tint that goes over it.
        cairo_fill_preserve(cr_);
        if (layer.tint()) {
            setSource(cr_, *layer.tint());
            cairo_fill_preserve(cr_);
        }
        cairo_new_path(cr_);
        cairo_restore(cr_);
        cairo_surface_destroy(behind);
    }

    // Borrowed from the caller and not destroyed here, so it must outlive the Painter.
    cairo_t* cr_;
    cairo_surface_t* backdrop_ = nullptr;
};

} // namespace

void Renderer::renderLayer(const Layer& layer, cairo_t* cr) {
    Painter painter(cr);
    painter.drawLayer(layer);
}

void Renderer::renderInContext(View& view, cairo_t* cr) {
    Painter painter(cr);
    LayerState s = view.layer().presentation();
    cairo_save(cr);
    // Passing `top` turns on the search for a covering sublayer; layers further down are drawn
    // without it.
    painter.drawContent(view.layer(), s, true);
    cairo_restore(cr);
}

void Renderer::renderPartInContext(View& view, cairo_t* cr, std::size_t first, std::size_t last, bool withOwn) {
    Painter painter(cr);
    LayerState s = view.layer().presentation();
    cairo_save(cr);
    painter.drawContent(view.layer(), s, true, {first, last, withOwn});
    cairo_restore(cr);
}

std::shared_ptr<const Image> Renderer::render(View& view, double scale) {
    // Layout comes before the bounds are read and the tree is drawn, so the picture shows settled
    // frames.
    view.layoutIfNeeded();
    auto context = ImageContext::begin(view.bounds().size, Opaque::No, scale);
    if (!context)
        return nullptr;
    cairo_t* cr = context->context().cairo();
    // Puts the bounds' origin at the picture's corner: with bounds starting at y = 50, as in a
    // scrolled view, the content at 50 lands on the top row.
    cairo_translate(cr, -view.bounds().x(), -view.bounds().y());
    renderInContext(view, cr);
    return context->image();
}

Result<void> Renderer::renderToPng(View& view, const std::filesystem::path& path, double scale) {
    auto image = render(view, scale);
    if (!image)
        return makeError("com.quoravel.platform.ui.Renderer", 1, "nothing to draw: the view has no size");
    auto png = image->pngData();
    if (!png)
        return std::unexpected(png.error());
    // Opened only once the encoding has succeeded, because opening empties an existing file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A stream that failed to open fails the write too, and the flush brings out errors that
    // buffering would hold back.
    if (!out.write(png->data(), static_cast<std::streamsize>(png->size())) || !out.flush())
        return makeError("com.quoravel.platform.ui.Renderer", 2, "could not write " + path.string());
    return {};
}

} // namespace quoravel::platform::ui::render
