/*
 * Pairs a pan that measures progress with an animator that slides a screen vertically. When a drag
 * begins, the pan marks itself interactive and tells its delegate, which starts the dismissal; the
 * animator then offers the pan as interaction controller, and further movement drives the running
 * animation. Release finishes or cancels it, and the animation's completion reports the outcome to
 * the context. The animator's direction flag is set when a controller is requested and read when
 * the animation starts, so the request has to come first.
 */
#include "views/VerticalPanTransition.h"

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/controllers/TransitionContext.h"

#include <cmath>

namespace quoravel::views {

namespace ui = platform::ui;

std::shared_ptr<VerticalPanInteractiveTransition> VerticalPanInteractiveTransition::create() {
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<VerticalPanInteractiveTransition> transition(new VerticalPanInteractiveTransition());
    // The transition owns the recogniser and the recogniser owns this handler, so a strong capture
    // would keep both alive for good.
    std::weak_ptr<VerticalPanInteractiveTransition> weak = transition;
    transition->pan_->addTarget([weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock())
            self->handlePanGesture(static_cast<ui::PanGestureRecognizer&>(recognizer));
    });
    return transition;
}

VerticalPanInteractiveTransition::VerticalPanInteractiveTransition()
    : pan_(std::make_shared<ui::PanGestureRecognizer>()), maxHeight_(ui::Screen::main().bounds.height()) {}

void VerticalPanInteractiveTransition::handlePanGesture(ui::PanGestureRecognizer& pan) {
    auto view = pan.view();
    if (!view)
        return;
    double t = pan.translationInView(view.get()).y;
    double v = pan.velocityInView(view.get()).y;
    // With a maximum of 800, a drag of 200 down gives 0.25, and any upward drag gives 0.
    double fraction = t <= 0 ? 0 : t / maxHeight_;
    // Written as a negation because every ordering comparison with a NaN is false, so a NaN also
    // ends up as 0.
    if (!(fraction >= 0))
        fraction = 0; // also a NaN from a zero height
    if (fraction >= 1)
        fraction = 1;
    fraction_ = fraction;

    auto delegate = delegate_.lock();
    switch (pan.state()) {
    case ui::GestureRecognizerState::Began:
        if (delegate)
            maxHeight_ = delegate->verticalPanMaximumHeight(*this);
        // Has to be set before the delegate is told: a dismissal started inside that call gets the
        // interactor only if `isInteractive()` is already true.
        interactive_ = true;
        if (delegate)
            delegate->verticalPanDidStart(*this);
        break;
    case ui::GestureRecognizerState::Changed:
        updateInteractiveTransition(fraction_);
        break;
    case ui::GestureRecognizerState::Ended:
        // Both limits are strict. A speed of 1200 at 0.1 finishes, while a speed of 300 at exactly
        // 0.5 cancels.
        if (v > flickSpeed || fraction_ > 0.5)
            finishInteractiveTransition();
        else
            cancelInteractiveTransition();
        // Cleared so that a later dismissal without a drag runs as a plain animation.
        interactive_ = false;
        break;
    default:
        // Any other state counts as an abandoned drag and returns the screen to its place.
        cancelInteractiveTransition();
        interactive_ = false;
        break;
    }
}

std::shared_ptr<ui::AnimatedTransitioning> VerticalPanTransition::animationControllerForPresented(ui::ViewController&,
                                                                                                  ui::ViewController&,
                                                                                                  ui::ViewController&) {
    presenting_ = true;
    return shared_from_this();
}

std::shared_ptr<ui::AnimatedTransitioning> VerticalPanTransition::animationControllerForDismissed(ui::ViewController&) {
    presenting_ = false;
    return shared_from_this();
}

std::shared_ptr<ui::InteractiveTransitioning> VerticalPanTransition::interactionControllerForDismissal(
    ui::AnimatedTransitioning&) {
    // Null lets the dismissal play by itself, as when it was started by a button.
    if (interactor_ && interactor_->isInteractive())
        return interactor_;
    return nullptr;
}

void VerticalPanTransition::animateTransition(ui::TransitionContext& context) {
    auto container = context.containerView();
    const double width = container->frame().width();
    const double height = container->frame().height();
    // The context outlives the animation only while someone holds it.
    auto ctx = context.shared_from_this();
    if (presenting_) {
        auto to = context.viewForKey(ui::TransitionKey::To);
        to->setFrame({0, 0, width, height});
        to->setAutoresizingMask(ui::AutoresizingMask::FlexibleWidth | ui::AutoresizingMask::FlexibleHeight);
        // Starts one container height down, just out of sight: in a container 800 high, the view
        // moves from an offset of 800 to 0.
        to->setTransform(ui::AffineTransform::translation(0, height));
        container->addSubview(to);
        ui::View::animate(0.3, [to] { to->setTransform(ui::AffineTransform::identity()); },
                          [ctx](bool) { ctx->completeTransition(true); });
        return;
    }
    auto from = context.viewForKey(ui::TransitionKey::From);
    from->setFrame({0, 0, width, height});
    from->setAutoresizingMask(ui::AutoresizingMask::FlexibleWidth | ui::AutoresizingMask::FlexibleHeight);
    from->setTransform(ui::AffineTransform::identity());
    // A linear curve keeps the screen under the finger: at 0.25 of 800 it sits 200 down. Ease-out
    // would run ahead of the drag.
    auto curve = interactor_ && interactor_->isInteractive() ? ui::AnimationOptions::CurveLinear
                                                             : ui::AnimationOptions::CurveEaseOut;
    // The duration matches `transitionDuration`, so change both together. A cancelled drag also
    // reaches the completion, which then reports false.
    ui::View::animate(
        0.3, 0, curve,
        [from, container] { from->setTransform(ui::AffineTransform::translation(0, container->frame().height())); },
        [ctx](bool) { ctx->completeTransition(!ctx->transitionWasCancelled()); });
}

} // namespace quoravel::views
