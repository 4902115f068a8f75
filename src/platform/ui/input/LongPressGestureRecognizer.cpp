/*
 * Starts a one-shot timer at the first touch-down and begins the gesture when it fires, provided
 * the finger has stayed near its start. Until then a move can only fail the gesture; afterwards
 * each move reports a change. The last lift ends or fails it, and reset() stops the timer.
 */
#include "platform/ui/input/LongPressGestureRecognizer.h"

#include <cmath>

namespace quoravel::platform::ui {

void LongPressGestureRecognizer::touchesBegan(const TouchList& began) {
    // More touches than just arrived means a finger was already down, so the running timer and
    // start point stay.
    if (touches().size() > began.size())
        return;
    startRoot_ = centroidInRoot();
    // The timer holds only a weak reference, so a pending press doesn't keep the recogniser alive.
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    timer_ = RunLoop::main().scheduleTimer(minimumPressDuration_, Repeats::No, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        auto* press = static_cast<LongPressGestureRecognizer*>(self.get());
        if (press->state() == GestureRecognizerState::Possible && press->numberOfTouches() > 0)
            press->setState(GestureRecognizerState::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const TouchList&) {
    if (state() == GestureRecognizerState::Possible) {
        Point p = centroidInRoot();
        if (std::hypot(p.x - startRoot_.x, p.y - startRoot_.y) > allowableMovement_) {
            timer_.invalidate();
            setState(GestureRecognizerState::Failed);
        }
        return;
    }
    if (isActive())
        setState(GestureRecognizerState::Changed);
}

void LongPressGestureRecognizer::touchesEnded(const TouchList& ended) {
    if (touches().size() > ended.size())
        return;
    timer_.invalidate();
    if (isActive())
        setState(GestureRecognizerState::Ended);
    else
        setState(GestureRecognizerState::Failed);
}

void LongPressGestureRecognizer::reset() {
    timer_.invalidate();
}

} // namespace quoravel::platform::ui
