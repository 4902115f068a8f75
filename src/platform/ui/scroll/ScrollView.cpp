/*
 * Scrolls content by moving the origin of the view's bounds, driven by a finger drag, the
 * deceleration that follows it, an animated jump or the wheel. Each of these works out a target
 * and passes it to applyContentOffset, which changes the bounds and then tells the subclass hook,
 * the indicators, the refresh control and the delegate, in that order. Starting a drag, a wheel
 * step or a new offset first stops the running animation and deceleration, so they don't compete
 * for the offset. Delegate calls may drop the last reference to the view, so the pan handler and
 * both ticks hold one while they run.
 */
#include "platform/ui/scroll/ScrollView.h"

#include "platform/ui/controls/RefreshControl.h"
#include "platform/ui/input/GestureRecognizerDelegate.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/animation/TimingFunction.h"
#include "platform/ui/scroll/ScrollViewDelegate.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace quoravel::platform::ui {

namespace {
double secondsBetween(TimePoint from, TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}
// The tick only sets how often the position is sampled. decelerationTick works from elapsed time,
// so rounding in this conversion or a late timer doesn't bend the path.
const Duration kTick = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / ScrollView::tickRate));
} // namespace

// The scroll view's own say on its pan: only when scrolling is on, and only
// for a drag along an axis it can scroll (so a sideways swipe on a row of a
// vertical table stays with the row).
class ScrollView::PanDelegate : public GestureRecognizerDelegate {
public:
    explicit PanDelegate(ScrollView* owner) : owner_(owner) {}
    // Owners can hold the recogniser through panGestureRecognizer() for longer than the view
    // lives. The destructor clears this pointer, and from then on both questions below are
    // answered with false.
    void detach() { owner_ = nullptr; }
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch& touch) override {
        return owner_ && owner_->panShouldReceiveTouch(touch);
    }
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override {
        if (!owner_ || !owner_->scrollEnabled_)
            return false;
        auto& pan = static_cast<PanGestureRecognizer&>(recognizer);
        Point t = pan.translationInView(owner_);
        // The larger part of the movement picks the axis, and a tie counts as vertical: (5, 5)
        // asks canScrollVertically, (6, 5) asks canScrollHorizontally.
        bool horizontal = std::abs(t.x) > std::abs(t.y);
        return horizontal ? owner_->canScrollHorizontally() : owner_->canScrollVertically();
    }

private:
    ScrollView* owner_;
};

// The pan and the indicators are made here but attached later by installPan. The target captures a
// bare `this`, which is why the destructor has to remove it.
ScrollView::ScrollView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    pan_ = std::make_shared<PanGestureRecognizer>();
    panDelegate_ = std::make_shared<PanDelegate>(this);
    pan_->setDelegate(panDelegate_);
    pan_->addTarget([this](GestureRecognizer& r) { handlePan(r); });
    verticalIndicator_ = View::create();
    horizontalIndicator_ = View::create();
    for (auto& indicator : {verticalIndicator_, horizontalIndicator_}) {
        indicator->setUserInteractionEnabled(false);
        indicator->setBackgroundColor(Color{0, 0, 0, 0.35});
        indicator->layer().setCornerRadius(indicatorThickness / 2);
        indicator->setAlpha(0);
    }
}

// Both links back to this object are cut, since the recogniser and its delegate are shared and may
// still be held elsewhere.
ScrollView::~ScrollView() {
    panDelegate_->detach();
    pan_->removeAllTargets();
}

// Runs once, from whichever comes first: a hit test, a move to a superview or a layout pass. The
// flag is set before anything is added, so a layout set off by addSubview returns at once instead
// of adding everything twice.
void ScrollView::installPan() {
    if (panInstalled_)
        return;
    panInstalled_ = true;
    addGestureRecognizer(pan_);
    addSubview(verticalIndicator_);
    addSubview(horizontalIndicator_);
}

View* ScrollView::hitTest(Point point) {
    installPan();
    return View::hitTest(point);
}

void ScrollView::didMoveToSuperview() {
    installPan();
}

// The control is told the current offset straight away, because otherwise it would hear nothing
// until the next scroll.
void ScrollView::didAddSubview(View* subview) {
    if (auto* refresh = dynamic_cast<RefreshControl*>(subview)) {
        refreshControl_ = refresh;
        refresh->attach(this);
        refresh->scrollViewDidScroll(*this);
    }
}

void ScrollView::willRemoveSubview(View* subview) {
    // refreshControl_ is a plain pointer that applyContentOffset calls on every move, so it must
    // be cleared when its view leaves.
    if (subview == refreshControl_) {
        refreshControl_->attach(nullptr);
        refreshControl_ = nullptr;
    }
}

void ScrollView::layoutSubviews() {
    installPan();
    updateIndicators();
}

// --- Geometry -------------------------------------------------------------------

void ScrollView::setContentSize(Size size) {
    // An unchanged size skips the geometry hook, which may be costly in a subclass. The offset
    // itself isn't moved here, even if it now lies past the new maximum.
    if (contentSize_ == size)
        return;
    contentSize_ = size;
    scrollGeometryDidChange();
    updateIndicators();
}

void ScrollView::setContentInset(EdgeInsets inset) {
    if (contentInset_ == inset)
        return;
    contentInset_ = inset;
    scrollGeometryDidChange();
    updateIndicators();
}

Point ScrollView::minimumContentOffset() const {
    return {-contentInset_.left, -contentInset_.top};
}

// Taking the larger of the two keeps maximum >= minimum, which the std::clamp calls on this range
// require. With no top inset, a bottom inset of 20 and bounds 600 high, content of 1000 gives 420,
// while content of 300 gives 0, the same as the minimum.
Point ScrollView::maximumContentOffset() const {
    Point min = minimumContentOffset();
    Size b = bounds().size;
    return {std::max(min.x, contentSize_.width + contentInset_.right - b.width),
            std::max(min.y, contentSize_.height + contentInset_.bottom - b.height)};
}

bool ScrollView::canScrollVertically() const {
    return alwaysBounceVertical_ ||
           contentSize_.height + contentInset_.top + contentInset_.bottom > bounds().height();
}

bool ScrollView::canScrollHorizontally() const {
    return alwaysBounceHorizontal_ ||
           contentSize_.width + contentInset_.left + contentInset_.right > bounds().width();
}

// The offset is used as given, without clamping; scrollRectToVisible clamps before it calls this.
// An animation or deceleration cut short here sends the delegate no end call. An animated request
// for the current offset reports its end at once, since there is nothing to animate.
void ScrollView::setContentOffset(Point offset, Animated animated) {
    stopScrollAnimation();
    stopDeceleration();
    if (animated == Animated::No || offset == contentOffset()) {
        applyContentOffset(offset);
        if (animated == Animated::Yes)
            if (auto d = delegate_.lock())
                d->scrollViewDidEndScrollingAnimation(*this);
        return;
    }
    scrollAnimationFrom_ = contentOffset();
    scrollAnimationTo_ = offset;
    scrollAnimationStart_ = RunLoop::main().now();
    showIndicators(true);
    // The view owns the link, so a strong capture would make a cycle and keep both alive.
    std::weak_ptr<View> weak = weak_from_this();
    scrollAnimationLink_ = DisplayLink::create([weak](TimePoint) {
        if (auto self = weak.lock())
            static_cast<ScrollView*>(self.get())->scrollAnimationTick();
    });
    // The activity doubles as the running flag: scrollAnimationTick returns without it, and
    // isScrollAnimating reads it.
    scrollAnimationActivity_ = Animator::shared().beginActivity();
}

void ScrollView::scrollAnimationTick() {
    if (!scrollAnimationActivity_)
        return;
    auto keep = shared_from_this();
    // Progress comes from the clock, not from a count of frames: 150 ms into the 300 ms gives t =
    // 0.5, and a late frame at 450 ms gives 1.5, which is clamped to 1 and finishes.
    double t = secondsBetween(scrollAnimationStart_, RunLoop::main().now()) /
               std::chrono::duration<double>(scrollAnimationDuration).count();
    bool done = t >= 1;
    double e = TimingFunction::easeInEaseOut().progress(std::clamp(t, 0.0, 1.0));
    Point p{scrollAnimationFrom_.x + (scrollAnimationTo_.x - scrollAnimationFrom_.x) * e,
            scrollAnimationFrom_.y + (scrollAnimationTo_.y - scrollAnimationFrom_.y) * e};
    // The exact target replaces the interpolated point, so rounding can't leave the content
    // slightly off. The animation is stopped before the offset is applied, so the delegate already
    // sees it as over.
    if (done) {
        p = scrollAnimationTo_;
        stopScrollAnimation();
    }
    applyContentOffset(p);
    if (done) {
        showIndicators(false);
        if (auto d = delegate_.lock())
            d->scrollViewDidEndScrollingAnimation(*this);
    }
}

void ScrollView::stopScrollAnimation() {
    scrollAnimationActivity_.release();
    if (scrollAnimationLink_) {
        // Paused and dropped, not invalidated: this may run inside the link's
        // own frame, which keeps it alive until the frame returns.
        scrollAnimationLink_->setPaused(Paused::Yes);
        scrollAnimationLink_.reset();
    }
}

bool ScrollView::isScrollAnimating() const {
    return static_cast<bool>(scrollAnimationActivity_);
}

// The far edge is checked before the near edge, so a rect larger than the view ends up showing its
// start. With offset 0 and a height of 100, a rect from 150 to 300 first gives 200, then 150. A
// rect already in view leaves the offset alone unless the clamp moves it.
void ScrollView::scrollRectToVisible(const Rect& rect, Animated animated) {
    Point offset = contentOffset();
    Size b = bounds().size;
    if (rect.maxY() > offset.y + b.height)
        offset.y = rect.maxY() - b.height;
    if (rect.minY() < offset.y)
        offset.y = rect.minY();
    if (rect.maxX() > offset.x + b.width)
        offset.x = rect.maxX() - b.width;
    if (rect.minX() < offset.x)
        offset.x = rect.minX();
    Point min = minimumContentOffset(), max = maximumContentOffset();
    offset.x = std::clamp(offset.x, min.x, max.x);
    offset.y = std::clamp(offset.y, min.y, max.y);
    setContentOffset(offset, animated);
}

// An unchanged offset returns silently, so the delegate hears only of real moves. The delegate
// comes last because it may scroll again, and by then the rows, indicators and refresh control
// match this offset.
void ScrollView::applyContentOffset(Point offset) {
    if (offset == contentOffset())
        return;
    Rect b = bounds();
    setBounds({offset, b.size});
    contentOffsetDidChange();
    updateIndicators();
    if (refreshControl_)
        refreshControl_->scrollViewDidScroll(*this);
    notifyDidScroll();
}

void ScrollView::notifyDidScroll() {
    if (auto d = delegate_.lock())
        d->scrollViewDidScroll(*this);
}

void ScrollView::setScrollEnabled(bool enabled) {
    if (scrollEnabled_ == enabled)
        return;
    scrollEnabled_ = enabled;
    // A drag under way ends (the pan is cancelled and the content settles).
    pan_->setEnabled(enabled);
}

// --- Dragging and deceleration --------------------------------------------------

Point ScrollView::rubberBanded(Point offset) const {
    Point min = minimumContentOffset(), max = maximumContentOffset();
    auto axis = [&](double v, double lo, double hi) {
        if (!bounces_)
            return std::clamp(v, lo, hi);
        if (v < lo)
            return lo + (v - lo) * rubberBandFactor;
        if (v > hi)
            return hi + (v - hi) * rubberBandFactor;
        return v;
    };
    return {axis(offset.x, min.x, max.x), axis(offset.y, min.y, max.y)};
}

void ScrollView::handlePan(GestureRecognizer& recognizer) {
    auto keep = shared_from_this();
    auto& pan = static_cast<PanGestureRecognizer&>(recognizer);
    switch (pan.state()) {
    case GestureRecognizerState::Began: {
        stopScrollAnimation();
        stopDeceleration();
        dragging_ = true;
        dragStartOffset_ = contentOffset();
        showIndicators(true);
        if (auto d = delegate_.lock())
            d->scrollViewWillBeginDragging(*this);
        [[fallthrough]];
    }
    case GestureRecognizerState::Changed: {
        // Began falls through to here after calling the delegate, which may have ended the drag,
        // for instance by turning scrolling off.
        if (!dragging_)
            return;
        // The translation is read in the superview's space: the view's own
        // coordinates move with the content.
        Point t = pan.translationInView(superview());
        // The target is taken from the start offset and the whole translation, not from the last
        // position, so the rubber band isn't applied to its own result on each move. From 100, a
        // finger 30 points up (t.y = -30) gives 130. An axis that can't scroll keeps its offset.
        Point target{canScrollHorizontally() ? dragStartOffset_.x - t.x : contentOffset().x,
                     canScrollVertically() ? dragStartOffset_.y - t.y : contentOffset().y};
        applyContentOffset(rubberBanded(target));
        return;
    }
    case GestureRecognizerState::Ended:
    case GestureRecognizerState::Cancelled: {
        if (!dragging_)
            return;
        // A cancelled drag keeps zero velocity, so it only settles. The sign flips because the
        // offset grows as the finger moves up or left.
        Point v{};
        if (pan.state() == GestureRecognizerState::Ended) {
            Point finger = pan.velocityInView(superview());
            v = {canScrollHorizontally() ? -finger.x : 0, canScrollVertically() ? -finger.y : 0};
        }
        dragging_ = false;
        startDeceleration(v);
        return;
    }
    default:
        return;
    }
}

// Both axes get a motion even at zero velocity, because content left past an edge still has to
// return. The delegate learns that the drag ended before it hears of any deceleration.
void ScrollView::startDeceleration(Point velocity) {
    Point min = minimumContentOffset(), max = maximumContentOffset();
    Point offset = contentOffset();
    motionX_.start(offset.x, velocity.x, min.x, max.x, decelerationRate_, bounces_);
    motionY_.start(offset.y, velocity.y, min.y, max.y, decelerationRate_, bounces_);
    bool willDecelerate = !motionX_.isFinished() || !motionY_.isFinished();
    if (!willDecelerate) {
        // Clamped without bouncing: settle where the motion rests.
        applyContentOffset({motionX_.positionAt(0), motionY_.positionAt(0)});
    }
    auto self = shared_from_this();
    if (auto d = delegate_.lock())
        d->scrollViewDidEndDragging(*this, willDecelerate);
    if (!willDecelerate) {
        showIndicators(false);
        return;
    }
    decelerating_ = true;
    motionStart_ = RunLoop::main().now();
    if (auto d = delegate_.lock())
        d->scrollViewWillBeginDecelerating(*this);
    std::weak_ptr<View> weak = weak_from_this();
    // The timer holds the view weakly, so a scroll in progress doesn't keep it alive.
    decelerationTimer_ = RunLoop::main().scheduleTimer(kTick, Repeats::Yes, [weak] {
        if (auto self = weak.lock())
            static_cast<ScrollView*>(self.get())->decelerationTick();
    });
}

void ScrollView::decelerationTick() {
    if (!decelerating_)
        return;
    auto keep = shared_from_this();
    double elapsed = secondsBetween(motionStart_, RunLoop::main().now());
    Point p{motionX_.positionAt(elapsed), motionY_.positionAt(elapsed)};
    applyContentOffset(p);
    // decelerating_ is read again because the delegate may have stopped the motion during
    // applyContentOffset, and a stopped motion must not be reported as finished.
    if (motionX_.isFinished() && motionY_.isFinished() && decelerating_) {
        stopDeceleration();
        showIndicators(false);
        if (auto d = delegate_.lock())
            d->scrollViewDidEndDecelerating(*this);
    }
}

// Stops silently; scrollViewDidEndDecelerating is sent only by the tick in which both axes come to
// rest.
void ScrollView::stopDeceleration() {
    decelerating_ = false;
    decelerationTimer_.invalidate();
}

bool ScrollView::scrollByWheel(double dx, double dy) {
    if (!scrollEnabled_)
        return false;
    bool horizontal = dx != 0 && canScrollHorizontally();
    bool vertical = dy != 0 && canScrollVertically();
    if (!horizontal && !vertical)
        return false;
    stopScrollAnimation();
    stopDeceleration();
    Point min = minimumContentOffset(), max = maximumContentOffset();
    Point o = contentOffset();
    // Wheel steps stop at the edges without a rubber band. At the maximum, a further step down
    // leaves the offset as it is, yet the method still returns true because the axis can scroll.
    Point target{horizontal ? std::clamp(o.x + dx, min.x, max.x) : o.x,
                 vertical ? std::clamp(o.y + dy, min.y, max.y) : o.y};
    applyContentOffset(target);
    return true;
}

// --- Indicators -----------------------------------------------------------------

void ScrollView::setShowsVerticalScrollIndicator(bool shows) {
    showsVertical_ = shows;
    updateIndicators();
}

void ScrollView::setShowsHorizontalScrollIndicator(bool shows) {
    showsHorizontal_ = shows;
    updateIndicators();
}

void ScrollView::showIndicators(bool shown) {
    indicatorsShown_ = shown;
    // A pending flash timer is dropped, or it could hide the indicators in the middle of a drag
    // that began after the flash.
    if (shown)
        indicatorTimer_.invalidate();
    updateIndicators();
}

void ScrollView::flashScrollIndicators() {
    showIndicators(true);
    std::weak_ptr<View> weak = weak_from_this();
    indicatorTimer_ = RunLoop::main().scheduleTimer(indicatorFlashDuration, Repeats::No, [weak] {
        if (auto self = weak.lock()) {
            auto* scroll = static_cast<ScrollView*>(self.get());
            // If content is still moving when the flash runs out, the indicators stay, and the end
            // of that motion hides them.
            if (!scroll->dragging_ && !scroll->decelerating_)
                scroll->showIndicators(false);
        }
    });
}

namespace {
// Where an indicator sits along one axis: its start and length in content
// coordinates, or none when that axis shows no indicator.
std::optional<std::pair<double, double>> indicatorSpan(bool shown, double viewLength, double viewOrigin,
                                                       double contentLength, double insetBefore) {
    // Past this check the content is longer than a view of positive length, so both divisions
    // below have a positive divisor.
    if (!shown || contentLength <= viewLength || viewLength <= 0)
        return std::nullopt;
    double track = viewLength - 2 * ScrollView::indicatorInset;
    double length = std::max(7.0, track * viewLength / contentLength);
    double range = contentLength - viewLength;
    double progress = range > 0 ? (viewOrigin + insetBefore) / range : 0;
    // For a view of 600 over content of 1200, the track is 594 and the length 297. At offset 300
    // with no inset, progress is 0.5 and the start is 300 + 3 + 148.5 = 451.5. Clamping progress
    // keeps the indicator on its track while the content is pulled past an edge.
    return std::pair{viewOrigin + ScrollView::indicatorInset + (track - length) * std::clamp(progress, 0.0, 1.0),
                     length};
}
} // namespace

// The indicators are subviews and would scroll away with the content, so their frames are worked
// out again from the bounds on each offset change.
void ScrollView::updateIndicators() {
    Rect b = bounds();
    auto v = indicatorSpan(indicatorsShown_ && showsVertical_, b.height(), b.y(),
                           contentSize_.height + contentInset_.top + contentInset_.bottom, contentInset_.top);
    if (v)
        verticalIndicator_->setFrame({b.maxX() - indicatorInset - indicatorThickness, v->first, indicatorThickness,
                                      v->second});
    verticalIndicator_->setAlpha(v ? 1 : 0);
    auto h = indicatorSpan(indicatorsShown_ && showsHorizontal_, b.width(), b.x(),
                           contentSize_.width + contentInset_.left + contentInset_.right, contentInset_.left);
    if (h)
        horizontalIndicator_->setFrame({h->first, b.maxY() - indicatorInset - indicatorThickness, h->second,
                                        indicatorThickness});
    horizontalIndicator_->setAlpha(h ? 1 : 0);
    // Subviews added later would cover the indicators. Horizontal is raised last, so once it is at
    // the back of the list this is skipped, and a layout set off by the reordering doesn't repeat
    // it.
    if (panInstalled_ && !subviews().empty() && subviews().back() != horizontalIndicator_) {
        bringSubviewToFront(verticalIndicator_.get());
        bringSubviewToFront(horizontalIndicator_.get());
    }
}

} // namespace quoravel::platform::ui
