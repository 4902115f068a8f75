/*
 * Scrolls an overlong text by animating the bounds of an inner scroll view past two identical
 * labels. Setting a text queues a decision on the main queue; `decide` then places the labels,
 * measures, and either leaves the text at rest or starts the loop. A layout pass places the labels
 * again and rebuilds the fading mask but does not decide, so a change of width needs
 * `startScrolling`.
 */
#include "views/ScrollingLabel.h"

#include "platform/ui/GradientLayer.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"

#include <cmath>

namespace quoravel::views {

using namespace platform::ui;
using layout::ConstraintBuilder;

ScrollingLabel::ScrollingLabel(const Rect& frame) : View(frame) {
    scrollView_ = std::make_shared<ScrollView>();
    titleLabel_ = Label::create();
    titleLabelCopy_ = Label::create();

    scrollView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The animation alone is to move the text; touches do not.
    scrollView_->setUserInteractionEnabled(false);
    addSubview(scrollView_);
    // Below the required priority, so this edge can give way when constraints conflict.
    ConstraintBuilder(scrollView_).top().priority(750).install();
    ConstraintBuilder(scrollView_).bottom().install();
    ConstraintBuilder(scrollView_).left().install();
    ConstraintBuilder(scrollView_).right().install();

    setClipsToBounds(true);
    scrollView_->addSubview(titleLabel_);
    scrollView_->addSubview(titleLabelCopy_);
    setContentHuggingPriority(1000, LayoutAxis::Horizontal);
    setContentHuggingPriority(1000, LayoutAxis::Vertical);
}

void ScrollingLabel::setText(std::string text) {
    titleLabel_->setText(text);
    titleLabelCopy_->setText(std::move(text));
    startScrolling();
}

void ScrollingLabel::setAttributedText(std::optional<AttributedString> text) {
    titleLabel_->setAttributedText(text);
    titleLabelCopy_->setAttributedText(std::move(text));
    startScrolling();
}

void ScrollingLabel::setFont(Font font) {
    titleLabel_->setFont(font);
    titleLabelCopy_->setFont(std::move(font));
}

void ScrollingLabel::setTextColor(Color color) {
    titleLabel_->setTextColor(color);
    titleLabelCopy_->setTextColor(color);
}

bool ScrollingLabel::isScrolling() const {
    // The layer's animation is the only record, so after a text change this still answers for the
    // old loop until `decide` runs.
    return scrollView_->layer().animationForKey(scrollAnimationKey) != nullptr;
}

Size ScrollingLabel::intrinsicContentSize() const {
    Size copy = titleLabelCopy_->intrinsicContentSize();
    // The added 20 equals the two 10 point fades: a text of 100 asks for 120, and at that width
    // `decide` finds 120 − 20 = 100 not less than 100 and lets it rest.
    return {copy.width + seperatorWidth_, copy.height};
}

void ScrollingLabel::placeLabels() {
    const double textWidth = titleLabel_->intrinsicContentSize().width;
    const double height = bounds().height();
    titleLabel_->setFrame({gradientWidth_, 0, textWidth, height});
    // A text 205 wide puts the first label at 10 and the copy at 10 + 205 + 20 = 235.
    titleLabelCopy_->setFrame({gradientWidth_ + textWidth + seperatorWidth_, 0, textWidth, height});
}

void ScrollingLabel::layoutSubviews() {
    View::layoutSubviews();
    placeLabels();
    layoutIfNeeded();

    const double width = bounds().width();
    const double height = bounds().height();
    auto mask = Layer::create();
    mask->setFrame({0, 0, width, height});
    const Color opaque = HexColor::literal("#FFFFFF");
    const Color clear = HexColor::literal("#FFFFFF", 0);
    auto leftFade = GradientLayer::create();
    leftFade->setFrame({0, 0, gradientWidth_, height});
    leftFade->setColors({clear, opaque});
    auto middle = Layer::create();
    // The mask shows the view where it is opaque. A view narrower than both fades gets a middle of
    // width 0 instead of a negative one.
    middle->setFrame({gradientWidth_, 0, std::max(0.0, width - 2 * gradientWidth_), height});
    middle->setBackgroundColor(opaque);
    auto rightFade = GradientLayer::create();
    rightFade->setFrame({width - gradientWidth_, 0, gradientWidth_, height});
    rightFade->setColors({opaque, clear});
    for (const auto& fade : {leftFade, rightFade}) {
        fade->setLocations({0, 1});
        fade->setStartPoint({0, 0.5});
        fade->setEndPoint({1, 0.5});
    }
    mask->addSublayer(leftFade);
    mask->addSublayer(middle);
    mask->addSublayer(rightFade);
    layer().setMask(mask);
}

void ScrollingLabel::invalidateIntrinsicContentSize() {
    titleLabel_->invalidateIntrinsicContentSize();
    titleLabelCopy_->invalidateIntrinsicContentSize();
    View::invalidateIntrinsicContentSize();
}

void ScrollingLabel::startScrolling() {
    invalidateIntrinsicContentSize();
    // Several changes in one turn leave a single decision, made for the last of them.
    if (pendingDecision_)
        pendingDecision_->cancel();
    // Empty unless a shared pointer owns the label, in which case the queued block does nothing;
    // hence `create`.
    std::weak_ptr<View> weakSelf = weak_from_this();
    pendingDecision_ = MainQueueOperation::async([weakSelf] {
        if (auto self = std::static_pointer_cast<ScrollingLabel>(weakSelf.lock()))
            self->decide();
    });
}

void ScrollingLabel::decide() {
    pendingDecision_.reset();
    placeLabels();
    layoutIfNeeded();
    scrollView_->layer().removeAnimation(scrollAnimationKey);
    // The repetition only follows a moving text; at rest in a label wider
    // than its text it would show as a second copy.
    titleLabelCopy_->setHidden(true);

    const double textWidth = titleLabel_->intrinsicContentSize().width;
    const double width = frame().width();
    // A label 200 wide has room for 180: a text of 180.4 rounds to 180 and rests, one of 180.6
    // rounds to 181 and scrolls.
    if (!(std::round(width) - 2 * gradientWidth_ < std::round(textWidth)))
        return;

    // One pass ends with the copy exactly where the first label began, so the jump back to the
    // start is not seen. For a text of 205 that is 225 points: the copy moves from 235 to 10, in
    // 225 / 45 = 5 seconds.
    const double distance = textWidth + seperatorWidth_;
    const Rect from = scrollView_->bounds();
    BasicAnimation scroll(scrollAnimationKey);
    scroll.fromValue = from;
    scroll.toValue = Rect{from.x() + distance, from.y(), from.width(), from.height()};
    scroll.duration = distance / speed_;
    scroll.repeatCount = 10000;
    scroll.timingFunction = TimingFunction::easeInEaseOut();
    scrollView_->layer().addAnimation(scroll, scrollAnimationKey);
    titleLabelCopy_->setHidden(false);
}

} // namespace quoravel::views
