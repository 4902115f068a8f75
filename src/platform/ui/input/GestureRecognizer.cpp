/*
 * Turns the touches handed to one recogniser into state changes and calls to its targets. Each
 * touch entry point first refreshes the remembered centroid, then passes the event to the subclass
 * hook, which moves the gesture on through setState. There the delegate and the arena can refuse a
 * start, and sendActions tells the targets of what was accepted. A finished or failed recogniser
 * stays in that state until touchSequenceEnded or detachFromView puts it back to possible.
 */
#include "platform/ui/input/GestureRecognizer.h"

#include "platform/ui/View.h"
#include "platform/ui/input/GestureRecognizerDelegate.h"

#include <algorithm>

namespace quoravel::platform::ui {

GestureRecognizer::GestureRecognizer(Action action) {
    addTarget(std::move(action));
}

GestureRecognizer::~GestureRecognizer() = default;

GestureRecognizer::TargetId GestureRecognizer::addTarget(Action action) {
    TargetId id = nextTargetId_++;
    // An empty action still uses up an id but is not stored, so removing that id later changes
    // nothing.
    if (action)
        targets_.push_back({id, std::move(action)});
    return id;
}

void GestureRecognizer::removeTarget(TargetId id) {
    std::erase_if(targets_, [id](const Target& t) { return t.id == id; });
}

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    if (!enabled) {
        // The state changes before the touches are cleared, so a target told of the cancel can
        // still read the gesture's location and touch count.
        if (isActive())
            setState(GestureRecognizerState::Cancelled);
        else if (state_ == GestureRecognizerState::Possible && !touches_.empty())
            setState(GestureRecognizerState::Failed);
        touches_.clear();
    }
}

void GestureRecognizer::attachToView(const std::shared_ptr<View>& view) {
    view_ = view;
}

void GestureRecognizer::detachFromView() {
    // Cancelled while the view is still attached: sendActions stays silent once view_ is empty.
    if (isActive())
        setState(GestureRecognizerState::Cancelled);
    view_.reset();
    touches_.clear();
    resetToPossible();
}

bool GestureRecognizer::wantsTouch(const Touch& touch) {
    if (!enabled_ || !viewAlive())
        return false;
    // An ended, cancelled or failed recogniser takes no further fingers until it is reset.
    if (state_ != GestureRecognizerState::Possible && !isActive())
        return false;
    if (auto delegate = delegate_.lock())
        return delegate->gestureRecognizerShouldReceiveTouch(*this, touch);
    return true;
}

void GestureRecognizer::beginTouches(const TouchList& touches, GestureArena& arena) {
    arena_ = &arena;
    if (!enabled_ || !viewAlive())
        return;
    for (const auto& t : touches)
        touches_.push_back(t);
    lastRootLocation_ = centroidInRoot();
    touchesBegan(touches);
}

void GestureRecognizer::moveTouches(const TouchList& touches) {
    if (!enabled_ || !viewAlive() || touches_.empty())
        return;
    lastRootLocation_ = centroidInRoot();
    if (state_ == GestureRecognizerState::Possible || isActive())
        touchesMoved(touches);
}

void GestureRecognizer::endTouches(const TouchList& touches) {
    if (!enabled_ || !viewAlive() || touches_.empty())
        return;
    lastRootLocation_ = centroidInRoot();
    if (state_ == GestureRecognizerState::Possible || isActive())
        touchesEnded(touches);
    // Removed only after the hook has run, so touchesEnded still finds the lifted fingers in
    // touches() and in the centroid.
    for (const auto& t : touches)
        std::erase(touches_, t);
}

void GestureRecognizer::cancelTouches(const TouchList& touches) {
    if (!enabled_ || !viewAlive() || touches_.empty())
        return;
    if (state_ == GestureRecognizerState::Possible || isActive())
        touchesCancelled(touches);
    for (const auto& t : touches)
        std::erase(touches_, t);
}

// By default, losing one of several touches ends the whole gesture.
void GestureRecognizer::touchesCancelled(const TouchList&) {
    if (isActive())
        setState(GestureRecognizerState::Cancelled);
    else if (state_ == GestureRecognizerState::Possible)
        setState(GestureRecognizerState::Failed);
}

void GestureRecognizer::touchSequenceEnded() {
    touches_.clear();
    arena_ = nullptr;
    if (state_ == GestureRecognizerState::Possible) {
        // Returning here skips reset(), so what the subclass has counted so far survives into the
        // next sequence. The arena pointer is already cleared, so a start made between sequences
        // asks only the delegate.
        if (waitsForAnotherSequence() && viewAlive() && enabled_)
            return;
        state_ = GestureRecognizerState::Failed;
    }
    if (isActive()) {
        // Touches gone without an end (the view left the tree mid-gesture).
        setState(GestureRecognizerState::Cancelled);
    }
    resetToPossible();
}

void GestureRecognizer::preempt() {
    if (isActive())
        setState(GestureRecognizerState::Cancelled);
    else if (state_ == GestureRecognizerState::Possible)
        state_ = GestureRecognizerState::Failed;
}

void GestureRecognizer::failWhileIdle() {
    // With a finger down this does nothing; otherwise the recogniser goes straight back to
    // possible and no target is told.
    if (state_ == GestureRecognizerState::Possible && touches_.empty())
        resetToPossible();
}

bool GestureRecognizer::canRunSimultaneouslyWith(GestureRecognizer& other) {
    if (auto d = delegate_.lock(); d && d->gestureRecognizerShouldRecognizeSimultaneously(*this, other))
        return true;
    if (auto d = other.delegate_.lock(); d && d->gestureRecognizerShouldRecognizeSimultaneously(other, *this))
        return true;
    return false;
}

bool GestureRecognizer::setState(GestureRecognizerState state) {
    using S = GestureRecognizerState;
    if (!viewAlive() && state != S::Failed && state != S::Cancelled)
        return false;
    // Possible to Changed matches no branch and is refused at the end.
    if (state_ == S::Possible && (state == S::Began || state == S::Ended)) {
        if (auto d = delegate_.lock(); d && !d->gestureRecognizerShouldBegin(*this)) {
            state_ = S::Failed;
            return false;
        }
        if (arena_ && !arena_->mayBegin(*this)) {
            state_ = S::Failed;
            return false;
        }
        // Set before the arena and the targets are called, so both see the new state.
        state_ = state;
        // Keep this recogniser alive while its targets run.
        auto self = shared_from_this();
        if (arena_)
            arena_->didBegin(*this);
        sendActions();
        return true;
    }
    if (state == S::Failed) {
        // A running gesture cannot fail, only cancel; failing one that has already failed counts
        // as success.
        if (state_ == S::Possible)
            state_ = S::Failed;
        return state_ == S::Failed;
    }
    if (isActive() && (state == S::Changed || state == S::Ended || state == S::Cancelled)) {
        state_ = state;
        auto self = shared_from_this();
        sendActions();
        return true;
    }
    return false;
}

void GestureRecognizer::sendActions() {
    if (!viewAlive())
        return;
    // A target may remove targets; run over a copy.
    auto targets = targets_;
    // Because of the copy, a target removed during this round is still called in it, and one added
    // waits for the next.
    for (auto& t : targets)
        t.action(*this);
}

void GestureRecognizer::resetToPossible() {
    state_ = GestureRecognizerState::Possible;
    reset();
}

Point GestureRecognizer::centroidInRoot() const {
    // Otherwise the plain average: touches at (10, 20) and (30, 40) give (20, 30), and lifting the
    // second moves the centroid to (10, 20).
    if (touches_.empty())
        return lastRootLocation_;
    Point sum;
    for (const auto& t : touches_) {
        sum.x += t->rootLocation().x;
        sum.y += t->rootLocation().y;
    }
    return {sum.x / touches_.size(), sum.y / touches_.size()};
}

Point GestureRecognizer::rootToView(Point rootPoint, const View* view) const {
    if (!view)
        return rootPoint;
    // The recogniser's own view is only checked for being alive; the conversion itself is done by
    // the target view.
    auto own = view_.lock();
    if (!own)
        return {};
    return view->convertPointFrom(rootPoint, nullptr);
}

Point GestureRecognizer::rootVectorToView(Point vector, const View* view) const {
    // Mapping both ends and subtracting cancels the view's offset. For an unscaled view at (100,
    // 50), the vector (5, 0) maps to (-95, -50) less (-100, -50), which is (5, 0) again.
    Point origin = rootToView({0, 0}, view);
    Point end = rootToView(vector, view);
    return {end.x - origin.x, end.y - origin.y};
}

Point GestureRecognizer::locationInView(const View* view) const {
    if (!viewAlive())
        return {};
    return rootToView(centroidInRoot(), view);
}

} // namespace quoravel::platform::ui
