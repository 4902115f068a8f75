#pragma once

#include "platform/ui/Geometry.h"

#include <functional>
#include <memory>

namespace quoravel::platform::ui {

class AnimatedTransitioning;
class View;
class ViewController;

enum class TransitionKey { From, To };

// What an animator gets for one transition: the container view the
// transition happens in, the controllers and views going out ("from") and
// coming in ("to"), their frames, and the one call that ends it. Made by the
// presentation and navigation machinery; shared with an interactive
// controller for as long as it drives the transition. Main thread only.
//
// The controllers are held weakly: whoever runs the transition keeps them
// (a presenter what it presents, a navigation controller the children it
// moves), and a presentation keeps its context. Held here, they would keep
// themselves alive through it until the transition ended, and for good, with
// all they observe, when it never does (its window dropped, its run loop
// stopped).
class TransitionContext : public std::enable_shared_from_this<TransitionContext> {
public:
    struct Parts {
        std::shared_ptr<View> container;
        std::weak_ptr<ViewController> from;
        std::weak_ptr<ViewController> to;
        // Views the animator moves: none where the machinery keeps the view
        // itself (the presenter's view under a custom presentation).
        std::shared_ptr<View> fromView;
        std::shared_ptr<View> toView;
        Rect fromInitialFrame;
        Rect toFinalFrame;
        bool animated = true;
        // The animator an interaction controller runs.
        std::shared_ptr<AnimatedTransitioning> animator;
    };
    // `onComplete` runs once with whether the transition completed.
    TransitionContext(Parts parts, std::function<void(bool)> onComplete);

    const std::shared_ptr<View>& containerView() const { return parts_.container; }
    // None once the controller has gone.
    std::shared_ptr<ViewController> viewControllerForKey(TransitionKey key) const {
        return (key == TransitionKey::From ? parts_.from : parts_.to).lock();
    }
    const std::shared_ptr<View>& viewForKey(TransitionKey key) const {
        return key == TransitionKey::From ? parts_.fromView : parts_.toView;
    }
    // Where the controller's view is before and must be after; empty when
    // the machinery has no opinion.
    Rect initialFrameForViewController(const ViewController* controller) const;
    Rect finalFrameForViewController(const ViewController* controller) const;
    bool isAnimated() const { return parts_.animated; }
    const std::shared_ptr<AnimatedTransitioning>& animator() const { return parts_.animator; }

    // --- Interaction -------------------------------------------------------
    bool isInteractive() const { return interactive_; }
    bool transitionWasCancelled() const { return cancelled_; }
    double percentComplete() const { return percent_; }
    // Told by the interaction controller. While the interaction lasts,
    // `completeTransition` from the animator is held until the interaction
    // has finished or cancelled and its closing animation has run; the
    // transition then completes with the interaction's outcome.
    void beginInteraction();
    void updateInteractiveTransition(double percent);
    void finishInteractiveTransition();
    void cancelInteractiveTransition();
    // The interaction's closing animation has run.
    void interactionEnded();

    // Ends the transition (once; later calls are ignored).
    void completeTransition(bool didComplete);
    bool isCompleted() const { return completed_; }

private:
    void fire(bool didComplete);

    Parts parts_;
    std::function<void(bool)> onComplete_;
    double percent_ = 0;
    bool interactive_ = false;
    bool interactionOver_ = false;
    bool cancelled_ = false;
    bool animatorDone_ = false;
    bool completed_ = false;
};

} // namespace quoravel::platform::ui
