/*
 * Builds a text bubble with an arrow under it out of layout constraints, and shows and hides it by
 * fading. The size flows from the text: a new text invalidates the intrinsic size, which adds the
 * margins and the arrow strip that the constraints take off again. `visable_` gates the showing:
 * `show` sets it at once, and the end of a dismissal's fade clears it.
 */
#include "views/QVInfoBubble.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Font.h"
#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::views {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;

QVInfoBubble::QVInfoBubble(const Rect& frame)
    : View(frame), bubbleView_(View::create()), textView_(Label::create()),
      arrow_(ImageView::create(Image::named("Full Player Dialog Arrow"))) {
    bubbleView_->setBackgroundColor(Color(1, 1, 1, 1));
    bubbleView_->layer().setCornerRadius(5);
    bubbleView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(bubbleView_);
    ConstraintBuilder(bubbleView_).left().install();
    ConstraintBuilder(bubbleView_).right().install();
    ConstraintBuilder(bubbleView_).top().install();
    // Leaves the lowest 12 points of the view to the arrow: at a height of 50 the bubble is 38
    // high.
    ConstraintBuilder(bubbleView_).height().to(*this).minus(arrowHeight).install();

    arrow_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(arrow_);
    ConstraintBuilder(arrow_).top().to(bubbleView_, Attribute::Bottom).install();
    // Kept because its constant is the arrow position itself; the class stores no second copy of
    // the value.
    arrowXConstraint_ = ConstraintBuilder(arrow_).centerX().to(*this, Attribute::Left).install();

    if (auto font = Font::named("OpenSans", 14))
        textView_->setFont(*font);
    textView_->setTextColor(Color(64 / 255.0, 64 / 255.0, 64 / 255.0, 1));
    textView_->setTextAlignment(TextAlignment::Center);
    textView_->setLineBreakMode(LineBreakMode::WordWrap);
    textView_->setNumberOfLines(0);
    textView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    bubbleView_->addSubview(textView_);
    ConstraintBuilder(textView_).centerX().install();
    // With 10 points spare above and below, the shift leaves 9 above the text and 11 beneath.
    ConstraintBuilder(textView_).centerY().minus(1).install();
    ConstraintBuilder(textView_).width().to(bubbleView_).minus(20).install();
    ConstraintBuilder(textView_).height().to(bubbleView_).minus(20).install();

    setAlpha(0);
}

void QVInfoBubble::setAttributedText(std::optional<AttributedString> text) {
    textView_->setAttributedText(std::move(text));
    invalidateIntrinsicContentSize();
}

double QVInfoBubble::arrowXPosition() const { return arrowXConstraint_->constant(); }

void QVInfoBubble::setArrowXPosition(double position) {
    arrowXConstraint_->setConstant(position);
    layoutIfNeeded();
}

Size QVInfoBubble::intrinsicContentSize() const {
    const Size text = textView_->intrinsicContentSize();
    // Text of 100 × 18 gives 120 × 50: 20 for the margins each way, and 12 more in height for the
    // arrow.
    return {text.width + 20, text.height + 32};
}

void QVInfoBubble::show() {
    if (visable_)
        return;
    auto controller = viewController_.lock();
    // Returning before `visable_` is set lets a later call succeed once a controller is there.
    if (!controller)
        return;
    controller->view()->addSubview(shared_from_this());
    setAlpha(0);
    std::weak_ptr<View> weakSelf = weak_from_this();
    View::animate(showDuration, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->setAlpha(1);
    });
    visable_ = true;
}

void QVInfoBubble::dismissAfterDelay(double delay, std::function<void(bool)> completion) {
    std::weak_ptr<QVInfoBubble> weakSelf = std::static_pointer_cast<QVInfoBubble>(shared_from_this());
    // The block holds the bubble weakly: if it is gone by this turn, neither the fade nor
    // `completion` runs. Once the fade has been started, `completion` no longer depends on the
    // bubble being alive.
    platform::RunLoop::main().post([weakSelf, delay, completion = std::move(completion)]() mutable {
        if (!weakSelf.lock())
            return;
        View::animate(
            dismissDuration, delay, AnimationOptions::AllowUserInteraction,
            [weakSelf] {
                if (auto self = weakSelf.lock())
                    self->setAlpha(0.05);
            },
            [weakSelf, completion = std::move(completion)](bool finished) {
                if (auto self = weakSelf.lock()) {
                    self->setAlpha(0);
                    // Until here `show` returns early, so calling it during the delay or the fade
                    // does not keep the bubble on screen.
                    self->visable_ = false;
                }
                if (completion)
                    completion(finished);
            });
    });
}

} // namespace quoravel::views
