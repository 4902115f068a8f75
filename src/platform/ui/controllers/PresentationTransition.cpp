/*
 * Shows one controller over another in a container view of the window's size, and later takes it
 * away, animated or at once. `present` links the two controllers through a fresh record and
 * `dismiss` picks that record up again; both hand over to `run`, which begins the appearance
 * calls, chooses an animator and builds a context. When the context reports the end,
 * `presentationEnded` or `dismissalEnded` settles the phase, the views, the links and the matching
 * appearance calls. Under the full-screen style the presenter's view leaves its superview once a
 * presentation completes, and returns before the dismissal is animated.
 */
#include "platform/ui/controllers/PresentationTransition.h"

#include "platform/ui/Autoresizing.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ControllerLog.h"
#include "platform/ui/controllers/PopoverPresentationController.h"
#include "platform/ui/controllers/TransitionContext.h"

#include <algorithm>

namespace quoravel::platform::ui {

namespace {

constexpr double modalDuration = 0.3;

// The transition styles' own animations, used when no delegate gives an
// animator. Being an animator like any other, an interaction controller
// can drive it too.
class StyleAnimator final : public AnimatedTransitioning {
public:
    StyleAnimator(ModalTransitionStyle style, bool presenting) : style_(style), presenting_(presenting) {}

    double transitionDuration(const TransitionContext*) override { return modalDuration; }

    void animateTransition(TransitionContext& context) override {
        auto container = context.containerView();
        // The animation's callback holds the context weakly, so a context dropped in the meantime
        // is not kept alive and a late callback does nothing.
        std::weak_ptr<TransitionContext> weakContext = context.weak_from_this();
        auto done = [weakContext](bool finished) {
            // An interactive run can reach the end of its animation by running backwards, so the
            // outcome is taken from the cancelled flag and not from `finished`.
            if (auto context = weakContext.lock())
                context->completeTransition(context->isInteractive() ? !context->transitionWasCancelled() : finished);
        };
        double height = container->bounds().height();
        // A linear curve keeps the view in step with the drag: at 25 percent of a presentation in
        // a container 800 high, the view is still 600 points down.
        AnimationOptions curve = context.isInteractive() ? AnimationOptions::CurveLinear : AnimationOptions::None;
        if (presenting_) {
            auto view = context.viewForKey(TransitionKey::To);
            // The starting state must apply at once, even when the caller is inside an animation
            // block; only the changes in the `animate` call below should move.
            View::performWithoutAnimation([&] {
                view->setFrame(context.finalFrameForViewController(context.viewControllerForKey(TransitionKey::To).get()));
                if (style_ == ModalTransitionStyle::CrossDissolve)
                    view->setAlpha(0);
                else
                    view->setTransform(AffineTransform::translation(0, height));
                container->addSubview(view);
            });
            View::animate(modalDuration, 0, curve, [&] {
                if (style_ == ModalTransitionStyle::CrossDissolve)
                    view->setAlpha(1);
                else
                    view->setTransform(AffineTransform::identity());
            }, done);
        } else {
            // The view is left transparent or shifted out at the end; `dismissalEnded` puts alpha
            // and transform back after removing it.
            auto view = context.viewForKey(TransitionKey::From);
            View::animate(modalDuration, 0, curve, [&] {
                if (style_ == ModalTransitionStyle::CrossDissolve)
                    view->setAlpha(0);
                else
                    view->setTransform(AffineTransform::translation(0, height));
            }, done);
        }
    }

    void animationEnded(bool) override {}

private:
    ModalTransitionStyle style_;
    bool presenting_;
};

enum class Appearing { No, Yes };

// A cancelled transition turns a view's appearance back at once: the calls
// come as a completed pair.
void passAppearance(ViewController& controller, Appearing appearing) {
    controller.beginAppearanceTransition(appearing == Appearing::Yes, true);
    controller.endAppearanceTransition();
}

// Only a popover that has its presentation controller gets a box of its own; under any other style
// the view fills the container.
Rect presentedFrame(ViewController& presented, const View& container, ModalPresentationStyle style) {
    if (style == ModalPresentationStyle::Popover)
        if (auto* popover = presented.popoverPresentationController())
            return popover->frameInContainer(container, presented.preferredContentSize());
    return container.bounds();
}

} // namespace

void PresentationTransition::present(const std::shared_ptr<ViewController>& presenter,
                                     const std::shared_ptr<ViewController>& presented, Animated animated,
                                     std::function<void()> completion) {
    // Asking `isViewLoaded` first avoids loading the presenter's view just to find its window; the
    // key window serves as the fallback.
    Window* window = presenter->isViewLoaded() ? presenter->view()->window() : nullptr;
    if (!window)
        window = Window::keyWindow();
    // Nothing has been linked yet, so both controllers stay as they were, and `completion` is not
    // called.
    if (!window) {
        logIgnoredCall("ViewController: present ignored: no window to show the controller in");
        return;
    }
    auto record = std::make_shared<PresentationTransition>();
    // The record refers weakly to both controllers while the presented one holds the record, so
    // these links form no ownership cycle.
    record->presenter_ = presenter;
    record->presented_ = presented;
    // The style is fixed for the whole presentation: the dismissal uses this value even if the
    // controller's own style is changed meanwhile.
    record->style_ = presented->modalPresentationStyle();
    record->completion_ = std::move(completion);
    record->container_ = View::create(window->bounds());
    record->container_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    record->container_->setBackgroundColor(std::nullopt);
    record->container_->setOpaque(false);
    window->addSubview(record->container_);

    // The links must stand before `run`, because a presentation without animation goes through to
    // its completion inside that call.
    presenter->presented_ = presented;
    presented->presenting_ = presenter;
    presented->presentation_ = record;
    record->run(true, animated);
}

// Requires that `presenter` currently presents a controller.
void PresentationTransition::dismiss(const std::shared_ptr<ViewController>& presenter, Animated animated,
                                     std::function<void()> completion) {
    auto presented = presenter->presented_;
    // Whatever the presented controller presents goes first, at once.
    if (auto* above = presented->presentedViewController()) {
        // The controller above may have been presented by a parent of `presented`, so the parent
        // chain is searched for the one whose `presented_` holds it. If A presents B and B
        // presents C, dismissing from A first takes C away without animation and then runs B's own
        // dismissal.
        std::shared_ptr<ViewController> owner;
        for (ViewController* c = presented.get(); c; c = c->parentViewController())
            if (c->presented_.get() == above)
                owner = c->shared_from_this();
        if (owner)
            dismiss(owner, Animated::No, {});
    }
    auto record = presented->presentation_;
    if (!record)
        return;
    // Set only after the nested dismissal, which runs with an empty completion of its own; the
    // caller's is kept for this record's end.
    record->completion_ = std::move(completion);
    record->run(false, animated);
}

// Starts one direction of the transition. The begin calls made here are matched by end calls in
// `presentationEnded` or `dismissalEnded`, so a change to one side needs the same change in the
// other.
void PresentationTransition::run(bool presenting, Animated animated) {
    auto presenter = presenter_.lock();
    auto presented = presented_.lock();
    if (!presenter || !presented)
        return;
    phase_ = presenting ? Phase::Presenting : Phase::Dismissing;
    bool isAnimated = animated == Animated::Yes;

    auto presentedView = presented->view(); // loads it (viewDidLoad) before any appearance call
    if (presenting) {
        // The presenter gets appearance calls only when it is covered; under the other styles its
        // view stays visible behind the container.
        if (coversPresenter())
            presenter->beginAppearanceTransition(false, isAnimated);
        presented->beginAppearanceTransition(true, isAnimated);
    } else {
        presented->beginAppearanceTransition(false, isAnimated);
        if (coversPresenter()) {
            // The view has to be back in its superview before its appearance begins, so that it
            // shows behind the leaving one and has its up-to-date frame when the context's parts
            // are filled in below.
            bringPresenterViewBack();
            presenter->beginAppearanceTransition(true, isAnimated);
        }
    }

    animator_.reset();
    interactor_.reset();
    if (isAnimated) {
        auto delegate = presented->transitioningDelegate();
        // The delegate is asked only under the custom style, and for an interaction controller
        // only if it gave an animator. Otherwise the style's own animation runs without
        // interaction.
        if (delegate && style_ == ModalPresentationStyle::Custom) {
            animator_ = presenting ? delegate->animationControllerForPresented(*presented, *presenter, *presenter)
                                   : delegate->animationControllerForDismissed(*presented);
            if (animator_)
                interactor_ = presenting ? delegate->interactionControllerForPresentation(*animator_)
                                         : delegate->interactionControllerForDismissal(*animator_);
        }
        if (!animator_)
            animator_ = std::make_shared<StyleAnimator>(presented->modalTransitionStyle(), presenting);
    }

    TransitionContext::Parts parts;
    parts.container = container_;
    parts.from = presenting ? presenter : presented;
    parts.to = presenting ? presented : presenter;
    // The presenter's view belongs to the machinery unless it is covered.
    std::shared_ptr<View> presenterView = coversPresenter() ? presenter->view() : nullptr;
    // When the presenter is not covered, its side of the context has a null view and an empty
    // frame, so an animator must not count on both views being there.
    parts.fromView = presenting ? presenterView : presentedView;
    parts.toView = presenting ? presentedView : presenterView;
    Rect frame = presentedFrame(*presented, *container_, style_);
    parts.fromInitialFrame = presenting ? (presenterView ? presenterView->frame() : Rect{}) : presentedView->frame();
    parts.toFinalFrame = presenting ? frame : (presenterView ? presenterView->frame() : Rect{});
    parts.animated = isAnimated;
    parts.animator = animator_;

    // The record holds the context and the context holds this callback; a strong reference here
    // would close a cycle.
    std::weak_ptr<PresentationTransition> weakSelf = weak_from_this();
    // The completion moves into the callback and the member is cleared, so it belongs to this run
    // alone and cannot be called by a later one.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    context_ = std::make_shared<TransitionContext>(
        std::move(parts), [weakSelf, presenting, completion = std::move(completion)](bool completed) mutable {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (presenting)
                self->presentationEnded(completed, std::move(completion));
            else
                self->dismissalEnded(completed, std::move(completion));
        });

    // Without an animator the views are put in place directly and the end is reported before `run`
    // returns. A dismissal has nothing to place, since `dismissalEnded` removes the view.
    if (!animator_) {
        if (presenting) {
            View::performWithoutAnimation([&] {
                presentedView->setFrame(frame);
                container_->addSubview(presentedView);
            });
        }
        context_->completeTransition(true);
        return;
    }
    // A local reference keeps the context alive during the call: an animator that completes at
    // once makes the end handler reset `context_`.
    auto context = context_;
    if (interactor_)
        interactor_->startInteractiveTransition(context);
    else
        animator_->animateTransition(*context);
}

void PresentationTransition::presentationEnded(bool completed, std::function<void()> completion) {
    // Keeps the record alive to the end of the method, as `unlink` drops the presented
    // controller's hold on it.
    auto self = shared_from_this();
    auto presenter = presenter_.lock();
    auto presented = presented_.lock();
    // The run's state is cleared before any outside code is called, so a callback that starts
    // another transition does not find the old animator; the local one still gets
    // `animationEnded`.
    auto animator = std::move(animator_);
    context_.reset();
    interactor_.reset();
    if (!presenter || !presented)
        return;
    if (completed) {
        phase_ = Phase::Presented;
        if (coversPresenter()) {
            // The covered view is taken out first, so the presenter is told that it has
            // disappeared when its view really is gone.
            putPresenterViewAside();
            presenter->endAppearanceTransition();
        }
        presented->endAppearanceTransition();
        if (animator)
            animator->animationEnded(true);
        Application::shared().updateStatusBarAppearance();
        // Comes last, when phase, views and appearance calls are settled, so the completion may
        // start a dismissal itself.
        if (completion)
            completion();
        return;
    }
    // A cancelled interactive presentation: back to before it.
    passAppearance(*presented, Appearing::No);
    // The presenter's view is put aside only after a completed presentation, so here it is still
    // in place and needs only its appearance turned back.
    if (coversPresenter())
        passAppearance(*presenter, Appearing::Yes);
    if (presented->isViewLoaded())
        presented->view()->removeFromSuperview();
    container_->removeFromSuperview();
    unlink(*presenter, *presented);
    if (animator)
        animator->animationEnded(false);
}

void PresentationTransition::dismissalEnded(bool completed, std::function<void()> completion) {
    auto self = shared_from_this();
    auto presenter = presenter_.lock();
    auto presented = presented_.lock();
    auto animator = std::move(animator_);
    context_.reset();
    interactor_.reset();
    if (!presenter || !presented)
        return;
    // A cancelled dismissal returns to the presented state: the links and the container stay, the
    // presenter's view goes aside again, and a later `dismiss` can use the same record. The
    // completion is dropped uncalled.
    if (!completed) {
        phase_ = Phase::Presented;
        passAppearance(*presented, Appearing::Yes);
        if (coversPresenter()) {
            passAppearance(*presenter, Appearing::No);
            putPresenterViewAside();
        }
        if (animator)
            animator->animationEnded(false);
        return;
    }
    auto& view = presented->view();
    view->removeFromSuperview();
    // Undoes what the dismissal animation left behind, such as alpha 0 or a shift by the
    // container's height, so the same controller can be presented again and be seen.
    View::performWithoutAnimation([&] {
        view->setTransform(AffineTransform::identity());
        view->setAlpha(1);
    });
    container_->removeFromSuperview();
    auto keepPresented = presenter->presented_;
    // Unlinking comes before the end calls, so the controllers' appearance callbacks already see
    // the presentation as over.
    unlink(*presenter, *presented);
    presented->endAppearanceTransition();
    if (coversPresenter())
        presenter->endAppearanceTransition();
    if (animator)
        animator->animationEnded(true);
    Application::shared().updateStatusBarAppearance();
    if (completion)
        completion();
}

void PresentationTransition::unlink(ViewController& presenter, ViewController& presented) {
    presenter.presented_.reset();
    presented.presenting_.reset();
    presented.presentation_.reset();
}

// Remembers superview, position and size, then removes the view. With no loaded view or no
// superview nothing is recorded, and `bringPresenterViewBack` then has nothing to do.
void PresentationTransition::putPresenterViewAside() {
    auto presenter = presenter_.lock();
    if (!presenter || !presenter->isViewLoaded())
        return;
    auto& view = presenter->view();
    View* superview = view->superview();
    if (!superview)
        return;
    const auto& siblings = superview->subviews();
    presenterIndex_ = static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), view) - siblings.begin());
    presenterSuperview_ = superview->shared_from_this();
    presenterSuperviewSize_ = superview->bounds().size;
    view->removeFromSuperview();
}

void PresentationTransition::bringPresenterViewBack() {
    auto presenter = presenter_.lock();
    auto superview = presenterSuperview_.lock();
    // A view that already has a superview is left where it is.
    if (!presenter || !superview || presenter->view()->superview())
        return;
    auto& view = presenter->view();
    // Siblings may have gone meanwhile, so the index is capped: a view remembered at 3 goes in at
    // 2 if only two subviews remain.
    superview->insertSubview(view, std::min(presenterIndex_, superview->subviews().size()));
    // The window may have resized under the presentation.
    if (superview->autoresizesSubviews())
        View::performWithoutAnimation([&] { autoresize(*view, presenterSuperviewSize_, superview->bounds().size); });
    // The remembered place is used once; the next `putPresenterViewAside` records a new one.
    presenterSuperview_.reset();
}

} // namespace quoravel::platform::ui
