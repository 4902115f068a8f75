/*
 * Implements the view tree: it keeps parents, children and layers linked, moves views with their
 * hooks, resizes and lays them out, and finds which view a point hits. Geometry is held by the
 * layer, and a change in bounds size marks layout and autoresizes the subviews. Insertions go
 * through insertSubviewAt, which keeps subview order and layer order the same. Layout marks climb
 * from a view to its root, and layoutIfNeeded later follows them back down after the engine has
 * solved the constraints. Hooks may change the tree while it is being walked, so the walks that
 * call them go over copies of the child lists and read the old window before unlinking.
 */
#include "platform/ui/View.h"

#include "platform/ui/input/GestureRecognizer.h"
#include "platform/ui/input/Touch.h"

#include "platform/foundation/Error.h"
#include "platform/ui/Autoresizing.h"
#include "platform/ui/Window.h"
#include "platform/ui/layout/LayoutEngine.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace quoravel::platform::ui {

namespace {
// Counts intrinsic-size changes, so a layout pass can tell whether solving
// changed any (main thread only, like every view).
std::uint64_t intrinsicInvalidations = 0;
} // namespace

View::View(const Rect& frame) : View(frame, Layer::create()) {}

// Writes the geometry straight to the layer, so no layout or autoresizing runs here; a new view
// already starts out marked for layout. A layer passed in has its former frame and bounds
// replaced, with the bounds origin reset to zero.
View::View(const Rect& frame, std::shared_ptr<Layer> layer) : layer_(std::move(layer)) {
    if (!layer_)
        fatalError("View: a view needs a layer");
    // A raw back-reference: the layer is shared and can outlive the view, so the destructor has to
    // clear it.
    layer_->owningView_ = this;
    layer_->setFrame(frame);
    layer_->setBounds({{0, 0}, frame.size});
}

std::string View::description() const {
    // typeid on the object gives its dynamic class, so a subclass is named without overriding this
    // method.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    // If demangling fails, the mangled name is used. Otherwise "quoravel::platform::ui::View" has
    // its last "::" at index 22, so 24 characters are erased and "View" remains.
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // The class's own name, without its namespaces.
    if (auto colon = name.rfind("::"); colon != std::string::npos)
        name.erase(0, colon + 2);
    const Rect f = frame();
    std::ostringstream line;
    line << '<' << name << ": " << static_cast<const void*>(this) << "; frame = (" << f.x() << ' ' << f.y() << "; "
         << f.width() << ' ' << f.height() << ")>";
    return line.str();
}

// Someone else may still hold a subview or the layer, so their raw pointers to this view are
// cleared. No move hooks run for the subviews.
View::~View() {
    for (auto& subview : subviews_)
        subview->superview_ = nullptr;
    layer_->owningView_ = nullptr;
}

// --- The tree ---------------------------------------------------------------

Window* View::window() const {
    const View* v = this;
    while (v->superview_)
        v = v->superview_;
    // Null when the root is some other kind of view, that is, when the tree is not in a window.
    return dynamic_cast<Window*>(const_cast<View*>(v));
}

View* View::rootView() {
    View* v = this;
    while (v->superview_)
        v = v->superview_;
    return v;
}

// A view counts as its own descendant, and a null argument gives false. insertSubviewAt relies on
// the first to refuse adding a view to itself.
bool View::isDescendantOf(const View* view) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == view)
            return true;
    return false;
}

void View::addSubview(std::shared_ptr<View> view) { insertSubviewAt(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) { insertSubviewAt(std::move(view), index); }

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
    // A view placed relative to itself is treated like one with an unknown sibling and goes on
    // top. The sibling is only compared by address, never dereferenced.
    if (it == subviews_.end() || sibling == view.get())
        return insertSubviewAt(std::move(view), subviews_.size());
    insertSubviewAt(std::move(view), static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
    if (it == subviews_.end() || sibling == view.get())
        return insertSubviewAt(std::move(view), 0);
    insertSubviewAt(std::move(view), static_cast<std::size_t>(it - subviews_.begin()));
}

void View::bringSubviewToFront(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
    if (it != subviews_.end())
        insertSubviewAt(*it, subviews_.size());
}

void View::sendSubviewToBack(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
    if (it != subviews_.end())
        insertSubviewAt(*it, 0);
}

// The one place where a view enters subviews_. The index refers to the list as it stands before
// the call, even if the view is already in it. A null view is ignored.
void View::insertSubviewAt(std::shared_ptr<View> view, std::size_t index) {
    if (!view)
        return;
    // A cycle would make the walks up to the root endless, so this is checked before any hook runs
    // or any link changes.
    if (isDescendantOf(view.get()))
        fatalError("View: cannot add a view to itself or to one of its descendants");

    if (view->superview_ == this) {
        // A reorder among siblings: no hooks, only the order changes.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        // Erasing shifts later entries down by one, so a target beyond the old place shifts too.
        // With [A, B, C], putting A above C asks for index 3, which becomes 2 and gives [B, C, A];
        // putting C above A asks for 1, which stays and gives [A, C, B].
        auto from = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        if (index > from)
            --index;
    } else {
        // Both windows are read before anything is unlinked, since window() follows the superview
        // links. The window hooks are skipped when the view stays in the same window.
        Window* oldWindow = view->window();
        Window* newWindow = window();
        view->willMoveToSuperview(this);
        if (oldWindow != newWindow)
            view->notifyWillMoveToWindow(newWindow);
        // Only the unlinking half of a removal, so a view changing parents sees a single move, not
        // a removal followed by an insertion. The `view` argument keeps it alive in between.
        if (view->superview_)
            view->detachFromSuperview();
        // Clamped after the hooks and the detach, which may have changed the number of subviews.
        index = std::min(index, subviews_.size());
        view->superview_ = this;
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
        // Needs the view already in subviews_, because placeLayer looks at the entry after it.
        placeLayer(view.get(), index);
        if (oldWindow != newWindow)
            view->notifyDidMoveToWindow();
        view->didMoveToSuperview();
        didAddSubview(view.get());
        // A view with its own tint keeps it wherever it goes; one without may now inherit a
        // different colour.
        if (!view->tintColor_)
            view->notifyTintChanged();
        // Must follow the superview link: the marks climb it, and without them on the new
        // ancestors layoutTopDown would not descend to this view.
        view->markSubtreeNeedsLayout();
        setNeedsLayout();
        return;
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    placeLayer(view.get(), index);
}

// Keeps the layer tree in subview order: the subview's layer goes just below
// the layer of the subview that now follows it, or on top when it is last.
void View::placeLayer(View* view, std::size_t index) {
    if (index + 1 < subviews_.size())
        layer_->insertSublayerBelow(view->layer_, subviews_[index + 1]->layer_.get());
    else
        layer_->addSublayer(view->layer_);
}

void View::detachFromSuperview() {
    View* parent = superview_;
    // The parent's list may hold the last reference, and this object is still used after the
    // erase. The lock gives null, without throwing, for a view that no shared_ptr holds.
    auto keep = weak_from_this().lock();
    // The parent is told while the view is still in its list and its superview link is intact.
    parent->willRemoveSubview(this);
    auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                           [&](auto& v) { return v.get() == this; });
    if (it != parent->subviews_.end())
        parent->subviews_.erase(it);
    layer_->removeFromSuperlayer();
    superview_ = nullptr;
    parent->setNeedsLayout();
}

void View::removeFromSuperview() {
    if (!superview_)
        return;
    auto keep = weak_from_this().lock();
    // Read before the detach; afterwards the climb from this view no longer reaches the old
    // window.
    Window* oldWindow = window();
    willMoveToSuperview(nullptr);
    if (oldWindow)
        notifyWillMoveToWindow(nullptr);
    detachFromSuperview();
    if (oldWindow)
        notifyDidMoveToWindow();
    didMoveToSuperview();
    // Whatever tint was inherited from the old ancestors is gone, so the views that followed it
    // are told.
    if (!tintColor_)
        notifyTintChanged();
}

// Runs parent first, then down the subtree. The copy keeps the iteration valid and the children
// alive if a hook adds or removes subviews.
void View::notifyWillMoveToWindow(Window* newWindow) {
    willMoveToWindow(newWindow);
    auto children = subviews_;
    for (auto& child : children)
        child->notifyWillMoveToWindow(newWindow);
}

void View::notifyDidMoveToWindow() {
    didMoveToWindow();
    // The window is looked up after the hook, which may have moved the view again. When the
    // subtree has left its window there is none to tell.
    if (Window* entered = window())
        entered->viewDidEnter(*this);
    auto children = subviews_;
    for (auto& child : children)
        child->notifyDidMoveToWindow();
}

// --- Geometry -----------------------------------------------------------------

void View::setFrame(const Rect& frame) {
    // Taken before the layer changes, so that boundsSizeChanged has the size to compare with and
    // autoresize from.
    Size oldSize = bounds().size;
    layer_->setFrame(frame);
    // Under a transform the frame's size is not the bounds size, so it is copied only without one.
    // The bounds origin is kept, so a scrolled view stays scrolled.
    if (layer_->transform().isIdentity()) {
        Rect b = layer_->bounds();
        b.size = frame.size;
        layer_->setBounds(b);
    }
    boundsSizeChanged(oldSize);
}

void View::setBounds(const Rect& bounds) {
    Size oldSize = this->bounds().size;
    layer_->setBounds(bounds);
    boundsSizeChanged(oldSize);
}

void View::setCenter(Point center) { layer_->setPosition(center); }

void View::setTransform(const AffineTransform& transform) { layer_->setTransform(transform); }

void View::boundsSizeChanged(Size oldSize) {
    Size newSize = bounds().size;
    // Moving the view or changing only its bounds origin ends here: no layout is marked and no
    // subview is resized.
    if (oldSize == newSize)
        return;
    setNeedsLayout();
    if (autoresizesSubviews_)
        applyAutoresizing(oldSize, newSize);
}

namespace {

// Spreads `delta` over the flexible parts of one axis in proportion to their
// current lengths (evenly when they are all zero).
void resizeAxis(double& lead, double& length, double& trail, bool flexLead, bool flexLength, bool flexTrail,
                double delta) {
    double sum = (flexLead ? lead : 0) + (flexLength ? length : 0) + (flexTrail ? trail : 0);
    int count = int(flexLead) + int(flexLength) + int(flexTrail);
    // With nothing flexible the leading margin and the length stay as they are, so the trailing
    // margin absorbs the change.
    if (count == 0)
        return;
    auto share = [&](bool flex, double value) {
        if (!flex)
            return 0.0;
        // The even split also avoids a division by zero: two flexible parts of length 0 and a
        // delta of 40 get 20 each. It applies to a negative sum as well, which margins can give
        // when a child reaches outside its superview.
        return sum > 0 ? delta * value / sum : delta / count;
    };
    double dLead = share(flexLead, lead), dLength = share(flexLength, length), dTrail = share(flexTrail, trail);
    lead += dLead;
    length += dLength;
    trail += dTrail;
}

} // namespace

void autoresize(View& view, Size oldSize, Size newSize) {
    // A view placed by constraints is left to the layout engine, whatever its mask says.
    if (!view.translatesAutoresizingMaskIntoConstraints() || view.autoresizingMask() == AutoresizingMask::None)
        return;
    auto m = view.autoresizingMask();
    Rect f = view.frame();
    // The trailing margins are measured against the superview's old size. Example: the superview
    // goes from 100 to 140 wide, the child has x 10 and width 30, and left margin and width are
    // flexible. The delta of 40 splits 10 to 30, giving x 20 and width 60, while the right margin
    // stays 60.
    double left = f.x(), width = f.width(), right = oldSize.width - f.maxX();
    double top = f.y(), height = f.height(), bottom = oldSize.height - f.maxY();
    resizeAxis(left, width, right, contains(m, AutoresizingMask::FlexibleLeftMargin),
               contains(m, AutoresizingMask::FlexibleWidth), contains(m, AutoresizingMask::FlexibleRightMargin),
               newSize.width - oldSize.width);
    resizeAxis(top, height, bottom, contains(m, AutoresizingMask::FlexibleTopMargin),
               contains(m, AutoresizingMask::FlexibleHeight), contains(m, AutoresizingMask::FlexibleBottomMargin),
               newSize.height - oldSize.height);
    // Shrinking can take more than a length has: a width of 30, the only flexible part, with a
    // delta of -50 would be -20 and becomes 0.
    view.setFrame({left, top, std::max(0.0, width), std::max(0.0, height)});
}

void View::applyAutoresizing(Size oldSize, Size newSize) {
    // Cascades: setFrame on a child whose bounds size changes autoresizes that child's own
    // subviews in turn.
    for (auto& child : subviews_)
        autoresize(*child, oldSize, newSize);
}

namespace {

AffineTransform toRoot(const View* view) {
    AffineTransform t;
    // Composes the steps from the view upwards and stops below the root, so the result is in the
    // root's own coordinates. For the root itself, or null, it is the identity.
    for (const View* v = view; v && v->superview(); v = v->superview())
        t = t.concat(v->layer().transformToSuperlayer());
    return t;
}

const View* rootOf(const View* view) {
    while (view->superview())
        view = view->superview();
    return view;
}

// Maps this view's coordinates into `other`'s. Views of different trees (or
// a null `other`) meet at the root of this view's tree.
AffineTransform between(const View* from, const View* to) {
    AffineTransform up = toRoot(from);
    if (!to || rootOf(to) != rootOf(from))
        return up;
    // Up to the common root, then down by the inverse. With plain offsets, a view at (10, 20) and
    // another at (30, 5) in the root, point (1, 1) becomes (11, 21) in the root and (-19, 16) in
    // the other.
    return up.concat(toRoot(to).inverted());
}

} // namespace

Point View::convertPointTo(Point point, const View* other) const { return between(this, other).apply(point); }

Point View::convertPointFrom(Point point, const View* other) const {
    // Handled apart because between() needs a real starting view: rootOf dereferences it.
    if (!other)
        return toRoot(this).inverted().apply(point);
    return between(other, this).apply(point);
}

Rect View::convertRectTo(const Rect& rect, const View* other) const { return between(this, other).apply(rect); }

Rect View::convertRectFrom(const Rect& rect, const View* other) const {
    if (!other)
        return toRoot(this).inverted().apply(rect);
    return between(other, this).apply(rect);
}

// --- Appearance ---------------------------------------------------------------

void View::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    layer_->setContentsGravity(mode);
}

Color View::tintColor() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->tintColor_)
            return *v->tintColor_;
    return Color::systemBlue();
}

void View::setTintColor(std::optional<Color> color) {
    // Setting the same tint again notifies nobody.
    if (tintColor_ == color)
        return;
    tintColor_ = color;
    notifyTintChanged();
}

// Stops at a child with its own tint: neither its colour nor that of the views below it depends on
// this one.
void View::notifyTintChanged() {
    tintColorDidChange();
    auto children = subviews_;
    for (auto& child : children)
        if (!child->tintColor_)
            child->notifyTintChanged();
}

// --- Interaction --------------------------------------------------------------

View* View::hitTest(Point point) {
    if (isHidden() || alpha() < 0.01 || !userInteractionEnabled_ || layer_->animationBlocksInteraction())
        return nullptr;
    // A point outside the bounds ends the search for the whole subtree, so a subview reaching
    // beyond them gets no touches there unless pointInside is overridden.
    if (!pointInside(point))
        return nullptr;
    auto children = subviews_;
    // Back to front through the list, because the last subview is drawn on top. A child that
    // returns null lets the point fall through to the siblings beneath it.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        View* child = it->get();
        Point local = child->layer().transformToSuperlayer().inverted().apply(point);
        if (View* hit = child->hitTest(local))
            return hit;
    }
    return this;
}

bool View::pointInside(Point point) const { return bounds().contains(point); }

// --- Touches and gestures -------------------------------------------------------

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer)
        return;
    // Taken from the old view before being attached here; the other way round, the old view's
    // detachFromView would come after the new attachment.
    if (auto previous = recognizer->view(); previous && previous.get() != this)
        previous->removeGestureRecognizer(recognizer);
    if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) != gestureRecognizers_.end())
        return;
    // shared_from_this throws std::bad_weak_ptr for a view that no shared_ptr holds, so the view
    // has to be shared before recognisers are added.
    recognizer->attachToView(shared_from_this());
    gestureRecognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
    if (it == gestureRecognizers_.end())
        return;
    // The list may hold the last reference, and the argument may itself refer to the list entry
    // being erased, so a copy is kept for the detach.
    auto keep = *it;
    gestureRecognizers_.erase(it);
    keep->detachFromView();
}

// Like the other three touch methods, climbs one superview at a time until an override handles the
// touches; at the root they are dropped.
void View::touchesBegan(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (superview_)
        superview_->touchesBegan(touches);
}

void View::touchesMoved(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (superview_)
        superview_->touchesMoved(touches);
}

void View::touchesEnded(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (superview_)
        superview_->touchesEnded(touches);
}

void View::touchesCancelled(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (superview_)
        superview_->touchesCancelled(touches);
}

// --- Layout -------------------------------------------------------------------

void View::setNeedsLayout() {
    // This flag asks for layoutSubviews on this view alone. The one set on it and its ancestors
    // marks the path that layoutTopDown follows, so the path must be unbroken up to the root.
    needsLayout_ = true;
    for (View* v = this; v; v = v->superview_)
        v->subtreeNeedsLayout_ = true;
    // Laid out before the next frame is drawn; what the layout moves says so
    // itself, so this repaints nothing by itself.
    layer_->markContentChanged(Rect{});
}

// A view that joins a tree lays out on the tree's next pass.
void View::markSubtreeNeedsLayout() { setNeedsLayout(); }

void View::layoutIfNeeded() {
    // Layout hooks can drop the last outside reference to this view or its root, so both are held
    // until the end.
    auto keep = weak_from_this().lock();
    View* root = rootView();
    auto keepRoot = root->weak_from_this().lock();
    // A layoutSubviews that changes constraints or frames marks the tree
    // again; a few rounds settle it, and a tree that never settles stops.
    for (int round = 0; round < 8 && root->subtreeNeedsLayout_; ++round) {
        // A frame the engine sets can change an intrinsic size (a label of
        // several lines that got a new width): solve again until none does.
        for (int solve = 0; solve < 4; ++solve) {
            // The counter covers all views, so an unchanged value proves that the solve
            // invalidated no intrinsic size. With 4 solves in each of 8 rounds, one call solves at
            // most 32 times; if the tree is still marked then, the marks stay for the next call.
            auto before = intrinsicInvalidations;
            layout::LayoutEngine::updateLayout(*root);
            if (intrinsicInvalidations == before)
                break;
        }
        layoutTopDown(root);
    }
}

void View::layoutTopDown(View* view) {
    if (!view->subtreeNeedsLayout_)
        return;
    // Both flags are cleared before the work they stand for, so a mark made by layoutSubviews
    // survives and leads to another round. Clearing them afterwards would lose it.
    view->subtreeNeedsLayout_ = false;
    if (view->needsLayout_) {
        view->needsLayout_ = false;
        view->layoutSubviews();
    }
    // Copied after layoutSubviews, so subviews it added are included. One that leaves while its
    // siblings are laid out is skipped by the superview check.
    auto children = view->subviews_;
    for (auto& child : children)
        if (child->superview_ == view)
            layoutTopDown(child.get());
}

Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit() {
    Size size = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame({f.origin, size});
}

// --- Auto layout hooks ----------------------------------------------------------

void View::addConstraint(std::shared_ptr<layout::Constraint> constraint) {
    if (!constraint)
        return;
    // A constraint already present is not added twice, though layout is marked all the same.
    if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end())
        constraints_.push_back(std::move(constraint));
    setNeedsLayout();
}

void View::addConstraints(const std::vector<std::shared_ptr<layout::Constraint>>& constraints) {
    for (auto& c : constraints)
        addConstraint(c);
}

void View::removeConstraint(const std::shared_ptr<layout::Constraint>& constraint) {
    auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
    // Removing a constraint that this view doesn't hold changes nothing and marks no layout.
    if (it == constraints_.end())
        return;
    constraints_.erase(it);
    setNeedsLayout();
}

void View::removeConstraints(const std::vector<std::shared_ptr<layout::Constraint>>& constraints) {
    for (auto& c : constraints)
        removeConstraint(c);
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    if (translatesAutoresizingMask_ == translates)
        return;
    translatesAutoresizingMask_ = translates;
    setNeedsLayout();
}

Size View::intrinsicContentSize() const { return {noIntrinsicMetric, noIntrinsicMetric}; }

void View::invalidateIntrinsicContentSize() {
    // This count is what tells layoutIfNeeded to solve again when the change comes from a frame
    // the engine has just set.
    ++intrinsicInvalidations;
    setNeedsLayout();
    // setNeedsLayout gives ancestors just the subtree mark, so the superview needs its own call
    // for its layoutSubviews to run.
    if (superview_)
        superview_->setNeedsLayout();
}

// The axis is the array index, so LayoutAxis must keep its values 0 and 1 to match the two-element
// arrays.
LayoutPriority View::contentHuggingPriority(LayoutAxis axis) const { return hugging_[static_cast<int>(axis)]; }

void View::setContentHuggingPriority(LayoutPriority priority, LayoutAxis axis) {
    hugging_[static_cast<int>(axis)] = priority;
    setNeedsLayout();
}

LayoutPriority View::contentCompressionResistancePriority(LayoutAxis axis) const {
    return compressionResistance_[static_cast<int>(axis)];
}

void View::setContentCompressionResistancePriority(LayoutPriority priority, LayoutAxis axis) {
    compressionResistance_[static_cast<int>(axis)] = priority;
    setNeedsLayout();
}

double View::firstBaselineOffsetFromTop() const { return bounds().height(); }

// --- Accessibility --------------------------------------------------------------

std::shared_ptr<View> View::viewWithAccessibilityIdentifier(const std::string& identifier) {
    // The search ends at the first match. For a view that no shared_ptr holds the lock gives null,
    // as there is no shared owner to return.
    if (accessibilityIdentifier_ == identifier)
        return weak_from_this().lock();
    for (auto& child : subviews_)
        if (auto found = child->viewWithAccessibilityIdentifier(identifier))
            return found;
    return nullptr;
}

} // namespace quoravel::platform::ui
