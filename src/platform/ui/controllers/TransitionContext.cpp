/*
 * Ends one transition once, with a single outcome. Without an interaction the animator's
 * completeTransition fires the callback directly; with one, both that call and interactionEnded
 * must arrive, in either order, and the later of the two fires it.
 */
#include "platform/ui/controllers/TransitionContext.h"

#include <algorithm>

namespace quoravel::platform::ui {

TransitionContext::TransitionContext(Parts parts, std::function<void(bool)> onComplete)
    : parts_(std::move(parts)), onComplete_(std::move(onComplete)) {}

Rect TransitionContext::initialFrameForViewController(const ViewController* controller) const {
    // The null check matters: a controller that has gone also locks to null and would match a null
    // argument.
    return controller && controller == parts_.from.lock().get() ? parts_.fromInitialFrame : Rect{};
}

Rect TransitionContext::finalFrameForViewController(const ViewController* controller) const {
    if (!controller)
        return {};
    if (controller == parts_.to.lock().get())
        return parts_.toFinalFrame;
    if (controller == parts_.from.lock().get())
        return parts_.fromInitialFrame;
    return {};
}

void TransitionContext::beginInteraction() {
    interactive_ = true;
    interactionOver_ = false;
}

void TransitionContext::updateInteractiveTransition(double percent) { percent_ = std::clamp(percent, 0.0, 1.0); }

void TransitionContext::finishInteractiveTransition() { cancelled_ = false; }

void TransitionContext::cancelInteractiveTransition() { cancelled_ = true; }

void TransitionContext::interactionEnded() {
    if (!interactive_ || interactionOver_)
        return;
    interactionOver_ = true;
    if (animatorDone_)
        fire(!cancelled_);
}

void TransitionContext::completeTransition(bool didComplete) {
    if (completed_ || animatorDone_)
        return;
    animatorDone_ = true;
    if (interactive_ && !interactionOver_)
        return; // held until the interaction's closing animation has run
    // After an interaction the animator's own verdict is dropped in favour of finish or cancel.
    fire(interactive_ ? !cancelled_ : didComplete);
}

void TransitionContext::fire(bool didComplete) {
    if (completed_)
        return;
    // Marked and emptied before the call, so a callback that ends the transition again finds
    // nothing to run, and what it captured is released afterwards.
    completed_ = true;
    auto done = std::move(onComplete_);
    onComplete_ = nullptr;
    if (done)
        done(didComplete);
}

} // namespace quoravel::platform::ui
