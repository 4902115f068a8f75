/*
 * Compares the centroid's travel since touch-down with each allowed direction, on every move, and
 * recognises or fails as soon as the answer is clear. No timer runs, so a finger that rests too
 * long fails only at its next move or lift.
 */
#include "platform/ui/input/SwipeGestureRecognizer.h"

#include <cmath>

namespace quoravel::platform::ui {

void SwipeGestureRecognizer::touchesBegan(const TouchList& began) {
    if (touches().size() > began.size())
        return;
    startRoot_ = centroidInRoot();
    startTime_ = began.front()->timestamp();
}

void SwipeGestureRecognizer::touchesMoved(const TouchList& moved) {
    if (state() != GestureRecognizerState::Possible)
        return;
    // Checked before the distance, so a stroke that gets far enough too late still fails.
    if (moved.front()->timestamp() - startTime_ > maximumDuration) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    Point p = centroidInRoot();
    double dx = p.x - startRoot_.x, dy = p.y - startRoot_.y;
    // `along` is positive when the travel goes the candidate's way; y grows downwards, so Down
    // takes dy as it is.
    struct Candidate {
        SwipeDirection direction;
        double along;
        double across;
    } candidates[] = {{SwipeDirection::Right, dx, dy},
                      {SwipeDirection::Left, -dx, dy},
                      {SwipeDirection::Down, dy, dx},
                      {SwipeDirection::Up, -dy, dx}};
    for (const auto& c : candidates) {
        if (!contains(direction_, c.direction) || c.along < minimumDistance)
            continue;
        // A travel of (60, 20) passes for Right, since 20 is within 60 / 2; (60, 40) fails.
        if (std::abs(c.across) > c.along / 2) {
            setState(GestureRecognizerState::Failed);
            return;
        }
        // Set before the state changes, so whoever reacts to the recognition reads this stroke's
        // direction.
        recognized_ = c.direction;
        setState(GestureRecognizerStateRecognized);
        return;
    }
}

void SwipeGestureRecognizer::touchesEnded(const TouchList&) {
    if (state() == GestureRecognizerState::Possible)
        setState(GestureRecognizerState::Failed);
}

} // namespace quoravel::platform::ui
