#pragma once

#include "platform/ui/controllers/PercentDrivenInteractiveTransition.h"
#include "platform/ui/controllers/ViewControllerTransitioning.h"
#include "platform/ui/input/PanGestureRecognizer.h"

#include <memory>

namespace quoravel::views {

class VerticalPanInteractiveTransition;

// Told by the pan: how far a whole dismissal drags, and that a drag began
// (the owner then starts its animated dismissal). Held weakly.
class VerticalPanInteractiveTransitionDelegate {
public:
    virtual ~VerticalPanInteractiveTransitionDelegate() = default;
    virtual double verticalPanMaximumHeight(VerticalPanInteractiveTransition& transition) = 0;
    virtual void verticalPanDidStart(VerticalPanInteractiveTransition& transition) = 0;
};

// Drives a dismissal with a downward pan: the fraction is the drag over the
// maximum height; on release it finishes past half the height or on a flick
// faster than 1000 points a second, else cancels. The owner adds
// `panGestureRecognizer()` to a view. Main thread.
class VerticalPanInteractiveTransition : public platform::ui::PercentDrivenInteractiveTransition {
public:
    static std::shared_ptr<VerticalPanInteractiveTransition> create();

    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    bool isInteractive() const { return interactive_; }
    double percentComplete() const override { return fraction_; }
    double maxHeight() const { return maxHeight_; }
    void setDelegate(std::weak_ptr<VerticalPanInteractiveTransitionDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    void handlePanGesture(platform::ui::PanGestureRecognizer& pan);

    static constexpr double flickSpeed = 1000;

private:
    VerticalPanInteractiveTransition();

    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    bool interactive_ = false;
    double fraction_ = 0;
    std::weak_ptr<VerticalPanInteractiveTransitionDelegate> delegate_;
    double maxHeight_;
};

// Presents a screen sliding up from the bottom edge and dismisses it sliding
// back down, interactively while its interactor is being dragged. One object
// serves any number of presentations. Main thread.
class VerticalPanTransition : public platform::ui::TransitioningDelegate,
                              public platform::ui::AnimatedTransitioning,
                              public std::enable_shared_from_this<VerticalPanTransition> {
public:
    static std::shared_ptr<VerticalPanTransition> create() { return std::make_shared<VerticalPanTransition>(); }

    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForPresented(
        platform::ui::ViewController&, platform::ui::ViewController&, platform::ui::ViewController&) override;
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForDismissed(
        platform::ui::ViewController&) override;
    std::shared_ptr<platform::ui::InteractiveTransitioning> interactionControllerForDismissal(
        platform::ui::AnimatedTransitioning&) override;

    double transitionDuration(const platform::ui::TransitionContext*) override { return 0.3; }
    void animateTransition(platform::ui::TransitionContext& context) override;

    bool animationIsPresenting() const { return presenting_; }
    const std::shared_ptr<VerticalPanInteractiveTransition>& interactor() const { return interactor_; }
    void setInteractor(std::shared_ptr<VerticalPanInteractiveTransition> interactor) {
        interactor_ = std::move(interactor);
    }

private:
    bool presenting_ = false;
    std::shared_ptr<VerticalPanInteractiveTransition> interactor_;
};

} // namespace quoravel::views
