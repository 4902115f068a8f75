#pragma once

#include "platform/ui/animation/AnimationOptions.h"
#include "platform/ui/controllers/ViewControllerTransitioning.h"

#include <memory>
#include <vector>

namespace quoravel::platform::ui {

class Layer;
class LayerPresentationSource;
class TransitionContext;

// An interaction controller moved by a percentage (a finger's drag).
// `startInteractiveTransition` runs the transition's animator at once and
// takes hold of the animations it starts on the views of the transition
// (the container's tree and the from and to views): from then on they show
// the state at `percentComplete` of the animator's duration, whatever the
// clock says. `finish` runs what is left towards the end, `cancel` runs back
// to the start (the views' values are put back), each over the remaining
// share of the duration divided by `completionSpeed`, with
// `completionCurve`; after that the transition completes, or is undone when
// cancelled. The animator's own completion is held until then, so it must
// report `!context.transitionWasCancelled()`, as the phone's animators do.
// Updates before the start and after finish or cancel are ignored. Main
// thread only; the machinery holds the controller while it drives.
class PercentDrivenInteractiveTransition : public InteractiveTransitioning,
                                           public std::enable_shared_from_this<PercentDrivenInteractiveTransition> {
public:
    PercentDrivenInteractiveTransition();
    ~PercentDrivenInteractiveTransition() override;

    void startInteractiveTransition(const std::shared_ptr<TransitionContext>& context) override;
    // Fractions are clamped to 0...1.
    void updateInteractiveTransition(double percentComplete);
    void finishInteractiveTransition();
    void cancelInteractiveTransition();

    virtual double percentComplete() const { return percent_; }
    // The animator's duration, once started.
    double duration() const { return duration_; }
    double completionSpeed() const override { return completionSpeed_; }
    void setCompletionSpeed(double speed) { completionSpeed_ = speed > 0 ? speed : 1; }
    AnimationOptions completionCurve() const override { return completionCurve_; }
    void setCompletionCurve(AnimationOptions curve) { completionCurve_ = curve; }
    // Started and not yet finished or cancelled.
    bool isDriving() const { return driving_; }

    struct Track;
    struct Shared;

private:
    void close(bool toEnd);

    std::shared_ptr<TransitionContext> context_;
    std::shared_ptr<Shared> shared_;
    std::vector<Track> tracks_;
    double percent_ = 0;
    double duration_ = 0;
    double completionSpeed_ = 1;
    AnimationOptions completionCurve_ = AnimationOptions::CurveEaseInOut;
    bool driving_ = false;
};

} // namespace quoravel::platform::ui
