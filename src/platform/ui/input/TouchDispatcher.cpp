/*
 * Routes each finger from touch-down to lift through a record that holds its hit view and the
 * recognisers that accepted it. Recognisers get each event before the view, and they call back
 * through mayBegin() and didBegin() to settle which of them runs and whether the view loses its
 * touches. The recognisers of all fingers form one sequence, which ends when no finger is left
 * down. Callbacks can change the dispatcher's state, so the code works on copies of its lists and
 * looks records up again after delivery.
 */
#include "platform/ui/input/TouchDispatcher.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/scroll/ScrollView.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform::ui {

namespace {
constexpr Duration kMultiTapInterval = TapGestureRecognizer::maximumTapInterval;
// Equals the 4 * allowableMovement that TapGestureRecognizer allows between taps.
constexpr double kMultiTapDistance = 40;

// Whether an enabled control between the hit view (included) and the
// recogniser's view (excluded) keeps this gesture for itself.
bool controlKeepsGesture(View* hit, View* recognizerView, const GestureRecognizer& recognizer) {
    // The walk stops short of the recogniser's own view, so a recogniser on the hit view itself is
    // never held back.
    for (View* v = hit; v && v != recognizerView; v = v->superview()) {
        if (auto* control = dynamic_cast<Control*>(v); control && control->isEnabled() &&
                                                       control->keepsGestureFromAncestors(recognizer))
            return true;
    }
    return false;
}
} // namespace

TouchDispatcher::TouchDispatcher(std::shared_ptr<View> root) : root_(root) {}

TouchDispatcher::~TouchDispatcher() {
    // These recognisers were given this dispatcher as their arena, so they are told that the
    // sequence is over before it goes away.
    for (auto& r : sequence_)
        r->touchSequenceEnded();
}

std::uint64_t TouchDispatcher::touchDown(Point point) {
    auto root = root_.lock();
    if (!root)
        return 0;
    View* hit = root->hitTest(point);
    if (!hit)
        return 0;
    TimePoint now = RunLoop::main().now();
    // Identifiers start at 1, which leaves 0 free to mean that nothing took the touch.
    std::uint64_t id = nextId_++;
    auto touch = std::make_shared<Touch>(id, point, now);
    auto hitShared = hit->shared_from_this();
    touch->setView(hitShared);
    // Time and distance are measured from the last lift. A touch 200 ms after it and 10 points
    // away counts one tap more; one 400 ms after it keeps the default count of 1.
    if (now - lastTapTime_ <= kMultiTapInterval &&
        std::hypot(point.x - lastTapPoint_.x, point.y - lastTapPoint_.y) <= kMultiTapDistance)
        touch->setTapCount(lastTapCount_ + 1);

    Record record;
    record.touch = touch;
    record.hitView = hitShared;
    // Going from the hit view up to the root puts the recognisers of inner views ahead of those of
    // outer ones.
    for (View* v = hit; v; v = v->superview()) {
        for (const auto& r : v->gestureRecognizers()) {
            if (controlKeepsGesture(hit, v, *r) || !r->wantsTouch(*touch))
                continue;
            record.recognizers.push_back(r);
            // A recogniser may already have joined through another finger, and it must be told
            // only once that the sequence has ended.
            if (std::find(sequence_.begin(), sequence_.end(), r) == sequence_.end())
                sequence_.push_back(r);
        }
    }
    // Stored before delivery, because a recogniser that begins during beginTouches() makes
    // didBegin() search touches_ for the views to cancel.
    auto& stored = touches_[id] = std::move(record);
    TouchList list{touch};
    auto recognizers = stored.recognizers;
    for (auto& r : recognizers)
        r->beginTouches(list, *this);
    // Looked up afresh, as a recogniser's callback may have ended this touch or cancelled it for
    // the view.
    auto it = touches_.find(id);
    if (it != touches_.end() && !it->second.viewCancelled) {
        if (auto view = it->second.hitView.lock())
            view->touchesBegan(list);
    }
    return id;
}

void TouchDispatcher::touchMove(std::uint64_t id, Point point) {
    auto it = touches_.find(id);
    if (it == touches_.end())
        return;
    auto touch = it->second.touch;
    // Updated first, so recognisers and view both read the new location and time.
    touch->update(TouchPhase::Moved, point, RunLoop::main().now());
    TouchList list{touch};
    auto recognizers = it->second.recognizers;
    for (auto& r : recognizers)
        r->moveTouches(list);
    it = touches_.find(id);
    if (it != touches_.end() && !it->second.viewCancelled) {
        if (auto view = it->second.hitView.lock())
            view->touchesMoved(list);
    }
}

void TouchDispatcher::touchUp(std::uint64_t id, Point point) {
    finish(id, TouchPhase::Ended, point);
}

void TouchDispatcher::touchCancel(std::uint64_t id) {
    auto it = touches_.find(id);
    if (it == touches_.end())
        return;
    // A cancel brings no position of its own, so the last known one is used.
    finish(id, TouchPhase::Cancelled, it->second.touch->rootLocation());
}

void TouchDispatcher::finish(std::uint64_t id, TouchPhase phase, Point point) {
    auto it = touches_.find(id);
    if (it == touches_.end())
        return;
    // Taken out of the map before anyone is told, so a callback that finishes the same touch again
    // finds nothing.
    Record record = std::move(it->second);
    touches_.erase(it);
    TimePoint now = RunLoop::main().now();
    record.touch->update(phase, point, now);
    TouchList list{record.touch};
    for (auto& r : record.recognizers) {
        if (phase == TouchPhase::Ended)
            r->endTouches(list);
        else
            r->cancelTouches(list);
    }
    if (!record.viewCancelled) {
        if (auto view = record.hitView.lock()) {
            if (phase == TouchPhase::Ended)
                view->touchesEnded(list);
            else
                view->touchesCancelled(list);
        }
    }
    // Only real lifts count towards multi-taps; a cancelled touch leaves the last tap as it was.
    if (phase == TouchPhase::Ended) {
        lastTapPoint_ = point;
        lastTapTime_ = now;
        lastTapCount_ = record.touch->tapCount();
    }
    // Comes last, so that recognisers and view have seen the final phase before the sequence ends.
    endSequenceIfIdle();
}

void TouchDispatcher::endSequenceIfIdle() {
    if (!touches_.empty())
        return;
    // Moved to a local list so that callbacks can't disturb the loop. The list also keeps the
    // recognisers alive while began_, which holds plain pointers, is cleared.
    auto sequence = std::move(sequence_);
    sequence_.clear();
    began_.clear();
    for (auto& r : sequence)
        r->touchSequenceEnded();
}

bool TouchDispatcher::mayBegin(GestureRecognizer& recognizer) {
    for (auto& other : sequence_) {
        if (other.get() == &recognizer)
            continue;
        // Only a recogniser that went through didBegin() and is still running or recognised can
        // block; one that has failed doesn't stand in the way.
        bool running = other->isActive() || other->state() == GestureRecognizerStateRecognized;
        if (running && began_.count(other.get()) && !recognizer.canRunSimultaneouslyWith(*other))
            return false;
    }
    return true;
}

void TouchDispatcher::didBegin(GestureRecognizer& recognizer) {
    began_.insert(&recognizer);
    auto sequence = sequence_;
    for (auto& other : sequence) {
        // Only those still possible are preempted. One already running was weighed in mayBegin().
        if (other.get() == &recognizer || other->state() != GestureRecognizerState::Possible)
            continue;
        if (!recognizer.canRunSimultaneouslyWith(*other))
            other->preempt();
    }
    if (!recognizer.cancelsTouchesInView())
        return;
    // Only the fingers this recogniser tracks are taken from their views; others carry on.
    for (auto& [id, record] : touches_) {
        bool tracked = std::any_of(record.recognizers.begin(), record.recognizers.end(),
                                   [&](const auto& r) { return r.get() == &recognizer; });
        if (tracked)
            cancelViewTouches(record);
    }
}

void TouchDispatcher::cancelViewTouches(Record& record) {
    if (record.viewCancelled)
        return;
    // Set before the view is told, so it is cancelled once at most and gets no later move or lift
    // of this touch.
    record.viewCancelled = true;
    if (auto view = record.hitView.lock()) {
        TouchList list{record.touch};
        view->touchesCancelled(list);
    }
}

bool TouchDispatcher::scrollWheel(Point point, double dx, double dy) {
    auto root = root_.lock();
    if (!root)
        return false;
    View* hit = root->hitTest(point);
    for (View* v = hit; v; v = v->superview()) {
        // A scroll view that returns false passes the wheel on to the next one outwards. Touches
        // and recognisers play no part here.
        if (auto* scroll = dynamic_cast<ScrollView*>(v); scroll && scroll->scrollByWheel(dx, dy))
            return true;
    }
    return false;
}

} // namespace quoravel::platform::ui
