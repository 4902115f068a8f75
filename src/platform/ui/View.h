#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/ContentMode.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/animation/AnimationOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {

namespace layout {
class Constraint; // defined by the auto layout engine (layout/)
}

class GestureRecognizer;
class GraphicsContext;
class Touch;
class Window;

enum class LayoutAxis { Horizontal, Vertical };

// Autoresizing: which of a view's margins and sizes follow its superview when
// the superview's bounds size changes. Combine with |.
enum class AutoresizingMask : std::uint32_t {
    None = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};
inline AutoresizingMask operator|(AutoresizingMask a, AutoresizingMask b) {
    return static_cast<AutoresizingMask>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
inline bool contains(AutoresizingMask set, AutoresizingMask flag) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

// Priorities of layout, 1...1000 (1000 = required).
using LayoutPriority = float;

// A rectangle on screen with a layer behind it, in a tree of views. Views are
// shared objects (`std::make_shared` or a subclass's static `create`); a view
// owns its subviews, and the superview link is a non-owning back-reference
// cleared when the view leaves. Main thread only: nothing here blocks, draws
// or waits for a display; `setNeedsLayout` and `setNeedsDisplay` only mark,
// and `layoutIfNeeded` lays out at once.
//
// A view held by no shared_ptr (on the stack, say) still works, but nothing
// keeps it alive across its own hooks.
//
// Geometry lives in the view's layer: `frame` is the layer's box in the
// superview, `bounds` its own coordinate space, `center` its position.
class View : public std::enable_shared_from_this<View> {
public:
    // An intrinsic size component meaning "none on this axis".
    static constexpr double noIntrinsicMetric = -1;
    static constexpr LayoutPriority defaultHuggingPriority = 250;
    static constexpr LayoutPriority defaultCompressionResistancePriority = 750;

    explicit View(const Rect& frame = {});
    // A subclass that needs its own layer (a gradient view) passes it here.
    View(const Rect& frame, std::shared_ptr<Layer> layer);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    static std::shared_ptr<View> create(const Rect& frame = {}) { return std::make_shared<View>(frame); }

    // --- The tree ---------------------------------------------------------
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // The window at the root of this view's tree, or none.
    Window* window() const;
    // The topmost ancestor (this view when it has no superview).
    View* rootView();

    // Adding a view that already has a superview moves it. Adding a view to
    // itself or to one of its descendants is a program error. Virtual so a
    // container can redirect children into an inner view.
    virtual void addSubview(std::shared_ptr<View> view);
    // Index clamped to 0...count.
    virtual void insertSubview(std::shared_ptr<View> view, std::size_t index);
    // With a sibling that isn't a subview, the view goes on top (above) or
    // to the bottom (below).
    virtual void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
    virtual void insertSubviewBelow(std::shared_ptr<View> view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void removeFromSuperview();
    bool isDescendantOf(const View* view) const;

    // Hooks, in this order around a move: willMoveToSuperview,
    // willMoveToWindow (when the window changes; on every view of the moved
    // subtree), then after the move didMoveToWindow, didMoveToSuperview.
    virtual void willMoveToSuperview(View* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* subview) {}
    virtual void willRemoveSubview(View* subview) {}

    // A line naming this view for logs: its class, its address and its
    // frame, e.g. "<MiniPlayerView: 0x51a000001e80; frame = (0 0; 375 50)>".
    virtual std::string description() const;

    // --- Geometry ----------------------------------------------------------
    Rect frame() const { return layer_->frame(); }
    // Through here go the program's frames and the layout engine's alike.
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center);
    AffineTransform transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform& transform);

    // Coordinates between views of one tree, through every transform. A null
    // `other` means the root of this view's tree (its window).
    Point convertPointTo(Point point, const View* other) const;
    Point convertPointFrom(Point point, const View* other) const;
    Rect convertRectTo(const Rect& rect, const View* other) const;
    Rect convertRectFrom(const Rect& rect, const View* other) const;

    // --- Appearance --------------------------------------------------------
    Layer& layer() const { return *layer_; }
    const std::shared_ptr<Layer>& layerPointer() const { return layer_; }
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> color) { layer_->setBackgroundColor(color); }
    // A background of a picture repeated from the top left.
    void setBackgroundPatternImage(std::shared_ptr<const Image> image) { layer_->setBackgroundPattern(std::move(image)); }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    ContentMode contentMode() const { return contentMode_; }
    virtual void setContentMode(ContentMode mode);

    // The tint: the view's own, else the nearest ancestor's, else the system
    // blue. Setting it (or moving the view) calls tintColorDidChange on every
    // view of the subtree whose tint follows.
    Color tintColor() const;
    void setTintColor(std::optional<Color> color);
    virtual void tintColorDidChange() {}

    // --- Interaction -------------------------------------------------------
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    // The deepest view under `point` (in this view's coordinates) that takes
    // touches: hidden views, views of alpha below 0.01 and views with
    // interaction off are skipped with their subtrees; later siblings first.
    virtual View* hitTest(Point point);
    virtual bool pointInside(Point point) const;

    // --- Touches and gestures (see input/TouchDispatcher.h) ---------------
    // The view owns its recognisers; each refers back to it weakly. Adding
    // one that belongs to another view moves it here.
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }
    // The touches that went down in this view (or that a subview passed
    // up). The defaults pass them on to the superview, so a view handles
    // only what it overrides. Main thread, from the TouchDispatcher.
    virtual void touchesBegan(const std::vector<std::shared_ptr<Touch>>& touches);
    virtual void touchesMoved(const std::vector<std::shared_ptr<Touch>>& touches);
    virtual void touchesEnded(const std::vector<std::shared_ptr<Touch>>& touches);
    virtual void touchesCancelled(const std::vector<std::shared_ptr<Touch>>& touches);

    // --- Drawing -----------------------------------------------------------
    // Custom-drawing views override `draw`; the renderer calls it with the
    // context set to the view's bounds coordinates. `setNeedsDisplay` marks.
    virtual void draw(GraphicsContext& context, const Rect& rect) {}
    // Where `draw` may paint, in the view's own coordinates: its bounds; a
    // view whose drawing reaches out of them (text taller than its box)
    // says how far. A window repaints only there when the view moves.
    virtual Rect drawnArea() const { return bounds(); }
    void setNeedsDisplay() { layer_->setNeedsDisplay(); }

    // --- Layout ------------------------------------------------------------
    // Lays out subviews by hand; the default does nothing (auto layout has
    // already placed the views before it runs).
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out the whole tree this view belongs to, at once: the layout
    // engine solves the root's constraints (again, while a frame it set
    // changed an intrinsic size, as a wrapping label's height follows its
    // width), then `layoutSubviews` runs top down on every view that needs
    // it; a few rounds while those mark the tree again.
    void layoutIfNeeded();
    // The size that fits in `size`; the default is the current size.
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();

    // --- Hooks for the auto layout engine ------------------------------------
    // Constraints are kept by the view that is the nearest common ancestor of
    // the views they relate (the caller's choice, as on the phone OS). Adding
    // or removing marks the view as needing layout.
    void addConstraint(std::shared_ptr<layout::Constraint> constraint);
    void addConstraints(const std::vector<std::shared_ptr<layout::Constraint>>& constraints);
    void removeConstraint(const std::shared_ptr<layout::Constraint>& constraint);
    void removeConstraints(const std::vector<std::shared_ptr<layout::Constraint>>& constraints);
    const std::vector<std::shared_ptr<layout::Constraint>>& constraints() const { return constraints_; }

    // True by default: the frame and autoresizing mask say where the view is.
    // False: constraints do, and the autoresizing mask is ignored.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
    AutoresizingMask autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(AutoresizingMask mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }

    // The natural size of the content; `noIntrinsicMetric` on an axis
    // without one (the default on both).
    virtual Size intrinsicContentSize() const;
    // Tells the layout that the intrinsic size changed: marks the view and
    // its superview as needing layout.
    void invalidateIntrinsicContentSize();
    LayoutPriority contentHuggingPriority(LayoutAxis axis) const;
    void setContentHuggingPriority(LayoutPriority priority, LayoutAxis axis);
    LayoutPriority contentCompressionResistancePriority(LayoutAxis axis) const;
    void setContentCompressionResistancePriority(LayoutPriority priority, LayoutAxis axis);
    // Distance from the top of the bounds to the first baseline of text; the
    // default (no text) is the bounds height.
    virtual double firstBaselineOffsetFromTop() const;
    // The view whose baseline stands for this one's.
    virtual View* viewForBaselineLayout() { return this; }

    // --- Block animations (animation/ViewAnimationContext) ------------------
    // Runs `animations` at once; the frame, bounds, center, alpha, transform
    // and background colour changes it makes to views in a tree take their
    // new model values at once and are shown moving there from the value
    // shown before, over `duration` seconds after `delay`. `completion` runs
    // once on the main loop with whether every animation ran to its end (a
    // newer animation of the same property stops an older one with false).
    // A duration of 0 or less animates nothing and completes on the next
    // turn. Main thread.
    static void animate(double duration, double delay, AnimationOptions options,
                        const std::function<void()>& animations, std::function<void(bool)> completion = {});
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool)> completion = {});
    // A spring that settles at `duration` (the curve options are ignored).
    static void animate(double duration, double delay, double dampingRatio, double initialVelocity,
                        AnimationOptions options, const std::function<void()>& animations,
                        std::function<void(bool)> completion = {});
    // Keyframes: inside `animations`, `addKeyframe` blocks move what they
    // change between their relative start and end (fractions of `duration`).
    static void animateKeyframes(double duration, double delay, KeyframeAnimationOptions options,
                                 const std::function<void()>& animations, std::function<void(bool)> completion = {});
    static void addKeyframe(double relativeStart, double relativeDuration, const std::function<void()>& animations);
    static void performWithoutAnimation(const std::function<void()>& actions);

    // --- Accessibility -----------------------------------------------------
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string identifier) { accessibilityIdentifier_ = std::move(identifier); }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    const std::string& accessibilityHint() const { return accessibilityHint_; }
    void setAccessibilityHint(std::string hint) { accessibilityHint_ = std::move(hint); }
    // This view or the first descendant, depth first in subview order, with
    // that identifier; none when absent.
    std::shared_ptr<View> viewWithAccessibilityIdentifier(const std::string& identifier);

    // A free-form tag, as the screens use to find views.
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }

private:
    void insertSubviewAt(std::shared_ptr<View> view, std::size_t index);
    void placeLayer(View* view, std::size_t index);
    void detachFromSuperview();
    void notifyWillMoveToWindow(Window* newWindow);
    void notifyDidMoveToWindow();
    void notifyTintChanged();
    void boundsSizeChanged(Size oldSize);
    void applyAutoresizing(Size oldSize, Size newSize);
    void markSubtreeNeedsLayout();
    static void layoutTopDown(View* view);

    std::shared_ptr<Layer> layer_;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<layout::Constraint>> constraints_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
    std::optional<Color> tintColor_;
    std::string accessibilityIdentifier_;
    std::string accessibilityLabel_;
    std::string accessibilityHint_;
    long tag_ = 0;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    AutoresizingMask autoresizingMask_ = AutoresizingMask::None;
    LayoutPriority hugging_[2] = {defaultHuggingPriority, defaultHuggingPriority};
    LayoutPriority compressionResistance_[2] = {defaultCompressionResistancePriority,
                                                defaultCompressionResistancePriority};
    bool opaque_ = true;
    bool userInteractionEnabled_ = true;
    bool translatesAutoresizingMask_ = true;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    // Some view in this subtree (this one included) needs layout.
    bool subtreeNeedsLayout_ = true;
};

} // namespace quoravel::platform::ui
