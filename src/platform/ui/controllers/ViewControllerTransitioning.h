#pragma once

#include "platform/ui/animation/AnimationOptions.h"

#include <memory>

namespace quoravel::platform::ui {

class TransitionContext;
class ViewController;

// An animator of a presentation, a dismissal or a navigation push or pop.
// `animateTransition` moves the views (it adds the incoming view to the
// context's container itself) and calls `completeTransition` on the context
// exactly once when done, with whether the transition completed (for an
// interactive one: `!context.transitionWasCancelled()`). Main thread.
class AnimatedTransitioning {
public:
    virtual ~AnimatedTransitioning() = default;
    virtual double transitionDuration(const TransitionContext* context) = 0;
    virtual void animateTransition(TransitionContext& context) = 0;
    // After the machinery has finished with the transition.
    virtual void animationEnded(bool completed) {}
};

// Drives a transition from outside (a finger): started by the machinery
// instead of the animator's own `animateTransition`. See
// PercentDrivenInteractiveTransition.
class InteractiveTransitioning {
public:
    virtual ~InteractiveTransitioning() = default;
    virtual void startInteractiveTransition(const std::shared_ptr<TransitionContext>& context) = 0;
    // How fast the rest runs after finish or cancel (2 = twice as fast).
    virtual double completionSpeed() const { return 1; }
    virtual AnimationOptions completionCurve() const { return AnimationOptions::CurveEaseInOut; }
};

// Gives the animators and interaction controllers of one controller's
// presentation and dismissal. A controller holds its transitioning delegate
// weakly (a menu is often its own). Every call may return none: then the
// default animation of the transition style runs (not interactive).
class TransitioningDelegate {
public:
    virtual ~TransitioningDelegate() = default;
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForPresented(ViewController& presented,
                                                                                 ViewController& presenting,
                                                                                 ViewController& source) {
        return nullptr;
    }
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForDismissed(ViewController& dismissed) {
        return nullptr;
    }
    virtual std::shared_ptr<InteractiveTransitioning> interactionControllerForPresentation(
        AnimatedTransitioning& animator) {
        return nullptr;
    }
    virtual std::shared_ptr<InteractiveTransitioning> interactionControllerForDismissal(
        AnimatedTransitioning& animator) {
        return nullptr;
    }
};

} // namespace quoravel::platform::ui
