#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/ContentMode.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Path.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform::ui {

class Animation;
class Image;
class Layer;
class LayerAnimationSet;
class View;

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class FillRule { NonZero, EvenOdd };

// Every animatable property of a layer, for every kind of layer. A layer
// keeps the "model" state (what code set); `Layer::presentation()` gives the
// state to show now. Rendering reads presentation states only.
struct LayerState {
    // Geometry: `bounds` in the layer's own coordinates, `position` of the
    // anchor point in the superlayer's, `anchorPoint` in unit coordinates of
    // the bounds, `transform` about the anchor point.
    Rect bounds;
    Point position;
    Point anchorPoint{0.5, 0.5};
    AffineTransform transform;
    double opacity = 1;
    bool hidden = false;
    bool masksToBounds = false;
    std::optional<Color> backgroundColor;
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColor = Color::black();
    std::optional<Color> shadowColor = Color::black();
    double shadowOpacity = 0;
    Size shadowOffset{0, -3};
    double shadowRadius = 3;
    std::optional<Path> shadowPath;
    // Shape layers.
    std::optional<Path> path;
    std::optional<Color> fillColor = Color::black();
    std::optional<Color> strokeColor;
    double lineWidth = 1;
    double strokeStart = 0;
    double strokeEnd = 1;
    // Gradient layers.
    std::vector<Color> colors;
    std::vector<double> locations;
    Point startPoint{0.5, 0};
    Point endPoint{0.5, 1};
};

// Lets the animation machinery change what a layer presents without the
// renderer knowing: given the model state, it writes the presented values of
// the properties it animates. Main thread; must not change the layer.
class LayerPresentationSource {
public:
    virtual ~LayerPresentationSource() = default;
    virtual void applyPresentation(const Layer& layer, LayerState& state) const = 0;
};

// The backing of a view, or a free layer added as a sublayer: geometry,
// background, corner radius with masking, border, shadow, opacity, mask and
// contents. The tree of layers is the tree the renderer draws: a view's
// subviews' layers are sublayers of its layer, in subview order, and extra
// sublayers (gradients, shapes) sit among them where they were inserted.
// Main thread only. A layer owns its sublayers and mask; the superlayer and
// the owning view are non-owning back-references cleared when they go.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    enum class Kind { Plain, Shape, Gradient, Backdrop };

    Layer() = default;
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    static std::shared_ptr<Layer> create() { return std::make_shared<Layer>(); }
    virtual Kind kind() const { return Kind::Plain; }

    // The model state, as set.
    const LayerState& model() const { return model_; }
    // The state to show at the run loop's current time: the model state with
    // the presentation source's values applied. The renderer reads only this.
    LayerState presentation() const;
    void setPresentationSource(std::shared_ptr<const LayerPresentationSource> source) {
        presentationSource_ = std::move(source);
        markDisplayChanged();
    }
    const std::shared_ptr<const LayerPresentationSource>& presentationSource() const { return presentationSource_; }

    // Geometry (model values).
    Rect bounds() const { return model_.bounds; }
    void setBounds(const Rect& bounds);
    Point position() const { return model_.position; }
    void setPosition(Point position);
    Point anchorPoint() const { return model_.anchorPoint; }
    void setAnchorPoint(Point anchorPoint);
    AffineTransform transform() const { return model_.transform; }
    void setTransform(const AffineTransform& transform);
    // The bounding box of the layer in its superlayer's coordinates.
    Rect frame() const;
    // With an identity transform, sets position and bounds size; otherwise
    // only moves the layer so its transformed box centres on the frame's.
    void setFrame(const Rect& frame);
    // Maps the layer's own coordinates into its superlayer's.
    AffineTransform transformToSuperlayer() const { return transformToSuperlayer(model_); }
    static AffineTransform transformToSuperlayer(const LayerState& state);

    double opacity() const { return model_.opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return model_.hidden; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return model_.masksToBounds; }
    void setMasksToBounds(bool masks);
    std::optional<Color> backgroundColor() const { return model_.backgroundColor; }
    void setBackgroundColor(std::optional<Color> color);
    double cornerRadius() const { return model_.cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return model_.borderWidth; }
    void setBorderWidth(double width);
    Color borderColor() const { return model_.borderColor; }
    void setBorderColor(Color color);
    std::optional<Color> shadowColor() const { return model_.shadowColor; }
    void setShadowColor(std::optional<Color> color);
    double shadowOpacity() const { return model_.shadowOpacity; }
    void setShadowOpacity(double opacity);
    Size shadowOffset() const { return model_.shadowOffset; }
    void setShadowOffset(Size offset);
    double shadowRadius() const { return model_.shadowRadius; }
    void setShadowRadius(double radius);
    const std::optional<Path>& shadowPath() const { return model_.shadowPath; }
    void setShadowPath(std::optional<Path> path);

    // Contents: a picture placed in the bounds by `contentsGravity`; a
    // template picture is drawn in `contentsTint` when one is set.
    const std::shared_ptr<const Image>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const Image> image);
    ContentMode contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentMode mode);
    const std::optional<Color>& contentsTint() const { return contentsTint_; }
    void setContentsTint(std::optional<Color> tint);

    // A picture repeated over the background from the bounds' origin (what
    // the phone calls a colour made from a pattern image); drawn over the
    // background colour.
    const std::shared_ptr<const Image>& backgroundPattern() const { return backgroundPattern_; }
    void setBackgroundPattern(std::shared_ptr<const Image> image) {
        backgroundPattern_ = std::move(image);
        markDisplayChanged();
    }

    // The mask: only where the mask layer (with its sublayers) is opaque is
    // this layer shown. Its geometry is in this layer's coordinates.
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);

    // Sublayers, back to front.
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }
    void addSublayer(std::shared_ptr<Layer> layer);
    // Index clamped to 0...count.
    void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
    void insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling);
    void insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling);
    void removeFromSuperlayer();

    // The view this layer backs, or none for a free layer.
    View* owningView() const { return owningView_; }

    // Animations (kept with their machinery in animation/LayerAnimationSet).
    // `addAnimation` adds a copy of `animation` under `key`; one already
    // under that key stops with finished = false. The model values stay as
    // they are; only the presentation moves. An unknown key path (logged
    // once per path), a value of the wrong kind or a negative duration adds
    // nothing and returns false.
    bool addAnimation(const Animation& animation, const std::string& key);
    bool addAnimation(const std::shared_ptr<const Animation>& animation, const std::string& key) {
        return animation && addAnimation(*animation, key);
    }
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::shared_ptr<const Animation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    // Made on first use; it becomes the layer's presentation source.
    LayerAnimationSet& animationSet();
    bool hasAnimations() const { return animations_ != nullptr; }
    // A block animation without the allow-user-interaction option is
    // running on this layer: its view takes no touches meanwhile.
    bool animationBlocksInteraction() const;

    // Marks the layer's drawn content stale; its window redraws it, in
    // `area` (its own coordinates) when given: what the layer's view draws
    // may reach out of the bounds by that much.
    void setNeedsDisplay() {
        needsDisplay_ = true;
        markDisplayChanged();
    }
    void setNeedsDisplayIn(const Rect& area) {
        needsDisplay_ = true;
        markContentChanged(area);
    }
    bool needsDisplay() const { return needsDisplay_; }
    void clearNeedsDisplay() { needsDisplay_ = false; }

    // Where the layer itself paints as `state` presents it (background,
    // border, shadow, contents, its view's drawing), its sublayers left
    // out, in its own coordinates with room for antialiasing; none when it
    // may paint anywhere (a shape's path, a view drawn at bounds that are
    // not yet its model's).
    std::optional<Rect> ownPaintArea(const LayerState& state) const;

    // Whether what this layer shows can be seen: it and its ancestors are
    // neither hidden nor transparent (an opacity that is animating counts as
    // seen), and the top of its tree is a window. A mask counts as part of
    // the layer it masks.
    bool isShownInWindow() const;
    // Tells the window this layer is in, if any, that what it shows changed
    // (a property, the content, the tree below it, what its animations
    // present), unless a hidden or transparent ancestor keeps it out of
    // sight; with `Self::Ignore` the layer's own visibility is not asked
    // (it may have just changed). Subclasses call it from their setters.
    enum class Self { Check, Ignore };
    void markDisplayChanged(Self self = Self::Check) const;
    // As markDisplayChanged, for a change that stays inside `area` (the
    // layer's own coordinates) while the layer stays where it is (a new
    // picture, a tint): the window redraws only there. An empty area asks
    // for a frame that repaints nothing by itself (a layout to come).
    void markContentChanged(const Rect& area) const;

protected:
    LayerState model_;

private:
    friend class View;
    void detachSublayer(Layer* layer);
    bool keepsOutOfSight() const;
    void tellWindow(Self self, const std::optional<Rect>& area) const;
    // Tells the window of a move from `before` (model state): where the
    // layer and everything under it painted and paints now, in the
    // superlayer's coordinates, when that is cheap to know; else that
    // anything may have moved.
    void tellMoved(const LayerState& before) const;
    // Tells the window of a change of size or of the bounds' origin: where
    // the layer and everything under it painted before (`before`, from
    // paintedBoxInSuperlayer) and paints now, when both are known; else
    // that anything of it may have changed.
    void tellResized(const std::optional<Rect>& before) const;
    // Where the layer and its sublayers paint, in its own coordinates, as
    // presented; none when not cheap to know (a big subtree, a mask).
    std::optional<Rect> paintedBox(int& budget) const;
    // The same in the superlayer's coordinates, for a layer shown in a window
    // where its model says; none otherwise.
    std::optional<Rect> paintedBoxInSuperlayer() const;
    // No animation or interactive transition moves what it presents.
    bool presentedAsModel() const;
    // Where `image` as contents paints in `bounds`, in the layer's own coordinates.
    Rect contentsArea(const std::shared_ptr<const Image>& image, const Rect& bounds) const;

    // Tells an animation block around the change, if any, what is about to
    // change on a view's layer (animation/ViewAnimationContext).
    void willChange(std::string_view keyPath);

    std::shared_ptr<const LayerPresentationSource> presentationSource_;
    std::shared_ptr<LayerAnimationSet> animations_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    std::shared_ptr<Layer> mask_;
    std::shared_ptr<const Image> contents_;
    std::shared_ptr<const Image> backgroundPattern_;
    ContentMode contentsGravity_ = ContentMode::ScaleToFill;
    std::optional<Color> contentsTint_;
    View* owningView_ = nullptr;
    // The layer this one masks, if it is a mask.
    Layer* maskedLayer_ = nullptr;
    bool needsDisplay_ = true;
};

} // namespace quoravel::platform::ui
