/*
 * Counts completed taps across several touch sequences and recognises when enough have been seen.
 * Within a tap it keeps the highest number of fingers down at once, which must equal the required
 * number by the last lift. Between taps a timer runs, which the next touch-down stops and which
 * otherwise fails the gesture. The tap count has to survive between taps, so reset() must not run
 * until the gesture is over.
 */
#include "platform/ui/input/TapGestureRecognizer.h"

#include <cmath>

namespace quoravel::platform::ui {

void TapGestureRecognizer::touchesBegan(const TouchList&) {
    timeout_.invalidate();
    // True for the first finger of a tap, or for several that land together; fingers that join
    // later skip the position check.
    if (touches().size() == 1 || maxTouchesThisTap_ == 0) {
        Point start = centroidInRoot();
        // A later tap of a multi-tap must land near the first.
        if (tapsSeen_ > 0 && std::hypot(start.x - startRoot_.x, start.y - startRoot_.y) > 4 * allowableMovement) {
            setState(GestureRecognizerState::Failed);
            return;
        }
        if (tapsSeen_ == 0)
            startRoot_ = start;
    }
    maxTouchesThisTap_ = std::max(maxTouchesThisTap_, touches().size());
    // Too many fingers fail at once, while too few can only be judged at the last lift, as more
    // may still come down.
    if (maxTouchesThisTap_ > static_cast<std::size_t>(touchesRequired_))
        setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchList&) {
    Point p = centroidInRoot();
    if (std::hypot(p.x - startRoot_.x, p.y - startRoot_.y) > allowableMovement)
        setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::touchesEnded(const TouchList& ended) {
    if (state() != GestureRecognizerState::Possible)
        return;
    // The tap is complete when the last finger lifts.
    if (touches().size() > ended.size())
        return;
    if (maxTouchesThisTap_ != static_cast<std::size_t>(touchesRequired_)) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    // Zero marks the next touch-down as the start of a new tap.
    maxTouchesThisTap_ = 0;
    ++tapsSeen_;
    if (tapsSeen_ >= tapsRequired_) {
        setState(GestureRecognizerStateRecognized);
        return;
    }
    // Wait for the next tap; without it in time, fail.
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    // With two taps required, the first lift leaves tapsSeen_ at 1 and gives the second tap 350 ms
    // to come down.
    timeout_ = RunLoop::main().scheduleTimer(maximumTapInterval, Repeats::No, [weak] {
        if (auto self = weak.lock())
            static_cast<TapGestureRecognizer*>(self.get())->failWhileIdle();
    });
}

void TapGestureRecognizer::reset() {
    tapsSeen_ = 0;
    maxTouchesThisTap_ = 0;
    timeout_.invalidate();
}

} // namespace quoravel::platform::ui
