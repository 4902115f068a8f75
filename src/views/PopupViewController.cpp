/*
 * Presents a white card in the centre of the screen over a blurred, dimmed picture of the
 * presenter. The popup is its own transitioning delegate and animator: the request for an animator
 * sets a direction flag, which the duration and the animation then read. Presenting takes the
 * snapshot, then fades the layers in while the card springs up to full size; dismissing fades and
 * shrinks them together.
 */
#include "views/PopupViewController.h"

#include "platform/ui/controllers/TransitionContext.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"
#include "views/ImageHelper.h"

namespace quoravel::views {

using namespace platform::ui;
using layout::ConstraintBuilder;

namespace {
// Start and end scale of the card: one 335 wide appears from 67.
const AffineTransform shrunk = AffineTransform::scale(0.2, 0.2);
}

// Use this instead of the constructor, which cannot hand out a shared pointer to the popup as its
// own delegate.
std::shared_ptr<PopupViewController> PopupViewController::make() {
    auto popup = std::make_shared<PopupViewController>();
    popup->setTransitioningDelegate(popup);
    return popup;
}

PopupViewController::PopupViewController()
    : blurredBackgroundView_(ImageView::create()), overlayView_(View::create()), contentView_(View::create()) {
    setModalPresentationStyle(ModalPresentationStyle::Custom);
}

void PopupViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(std::nullopt);

    blurredBackgroundView_->setAlpha(0);
    overlayView_->setBackgroundColor(HexColor::literal("#000000", 0.3));
    overlayView_->setAlpha(0);
    contentView_->setBackgroundColor(HexColor::literal("#FFFFFF"));
    contentView_->layer().setShadowColor(HexColor::literal("#000000"));
    contentView_->layer().setShadowOpacity(0.1);
    contentView_->layer().setShadowOffset({0, 1});
    contentView_->layer().setShadowRadius(4);

    // The order sets the stacking: blur at the back, dim over it, card in front.
    for (const std::shared_ptr<View>& part : {std::shared_ptr<View>(blurredBackgroundView_), overlayView_, contentView_}) {
        part->setTranslatesAutoresizingMaskIntoConstraints(false);
        view()->addSubview(part);
    }
    layout::constrainToSuperviewBounds(*blurredBackgroundView_);
    layout::constrainToSuperviewBounds(*overlayView_);
    // The limits without a priority win over the 999 rules that try to fill the view. A centre 10
    // below the middle and a bottom 20 above the edge make the height the view's minus 60. A 320
    // by 568 view gives a card of 300 by 508; a 375 by 667 one asks for 355 by 607 and gets 335 by
    // 550.
    ConstraintBuilder(contentView_).centerX().install();
    ConstraintBuilder(contentView_).centerY().plus(10).install();
    ConstraintBuilder(contentView_).width().to(view()).minus(20).priority(999).install();
    ConstraintBuilder(contentView_).bottom().to(view()).minus(20).priority(999).install();
    ConstraintBuilder(contentView_).width().lessThanOrEqual().plus(335).install();
    ConstraintBuilder(contentView_).height().lessThanOrEqual().plus(550).install();
    ConstraintBuilder(contentView_).width().greaterThanOrEqual().plus(300).install();
    ConstraintBuilder(contentView_).height().greaterThanOrEqual().plus(440).install();
}

std::shared_ptr<AnimatedTransitioning> PopupViewController::animationControllerForPresented(ViewController&,
                                                                                           ViewController&,
                                                                                           ViewController&) {
    animationIsPresenting_ = true;
    return self();
}

std::shared_ptr<AnimatedTransitioning> PopupViewController::animationControllerForDismissed(ViewController&) {
    animationIsPresenting_ = false;
    return self();
}

double PopupViewController::transitionDuration(const TransitionContext*) {
    return animationIsPresenting_ ? presentDuration : dismissDuration;
}

void PopupViewController::animateTransition(TransitionContext& context) {
    view()->layoutIfNeeded();
    std::weak_ptr<TransitionContext> weakContext = context.weak_from_this();
    auto complete = [weakContext](bool finished) {
        if (auto context = weakContext.lock())
            context->completeTransition(finished);
    };
    // The animation blocks hold this strong pointer, so the popup outlives its own dismissal
    // animation.
    auto self = this->self();
    if (animationIsPresenting_) {
        auto container = context.containerView();
        view()->setFrame(container->bounds());
        container->addSubview(view());
        // Lays the parts out at the container's size before the card is scaled, so the animations
        // change only alpha and transform.
        view()->layoutIfNeeded();
        if (auto* presenter = presentingViewController()) {
            std::shared_ptr<const Image> blurred;
            // Without a snapshot the image stays null and only the dim covers the presenter.
            if (auto snapshot = ImageHelper::viewScreenshot(*presenter->view()))
                blurred = ImageHelper::blurredImage(*snapshot, view()->bounds().size, blurRadius);
            blurredBackgroundView_->setImage(std::move(blurred));
        }
        contentView_->setAlpha(0);
        contentView_->setTransform(shrunk);
        View::animate(presentDuration, [self] {
            self->blurredBackgroundView_->setAlpha(1);
            self->contentView_->setAlpha(1);
            self->overlayView_->setAlpha(1);
        });
        // Runs beside the fade for the same time. Only this one carries the completion, so the
        // transition is completed once.
        View::animate(presentDuration, 0, 0.6, 0, AnimationOptions::None,
                      [self] { self->contentView_->setTransform(AffineTransform::identity()); }, complete);
        return;
    }
    View::animate(
        dismissDuration,
        [self] {
            self->blurredBackgroundView_->setAlpha(0);
            self->contentView_->setAlpha(0);
            self->overlayView_->setAlpha(0);
            self->contentView_->setTransform(shrunk);
        },
        complete);
}

} // namespace quoravel::views
