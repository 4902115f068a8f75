/*
 * Draws a rounded body and a downward arrow behind a wrapping label, and works out its height from
 * the width it is given. New text or a new layout invalidates the intrinsic size, while a new
 * arrow position only redraws. Dismissal is a one-way fade.
 */
#include "player/SeekRestrictionBubble.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Path.h"
#include "platform/ui/TextLayout.h"

#include <algorithm>

namespace quoravel::player {

using namespace platform::ui;

std::shared_ptr<SeekRestrictionBubble> SeekRestrictionBubble::create() {
    return std::make_shared<SeekRestrictionBubble>();
}

SeekRestrictionBubble::SeekRestrictionBubble() {
    setOpaque(false);
    label_ = Label::create();
    label_->setNumberOfLines(0);
    label_->setTextAlignment(TextAlignment::Center);
    label_->setUserInteractionEnabled(false);
    addSubview(label_);
}

void SeekRestrictionBubble::setAttributedText(AttributedString text) {
    label_->setAttributedText(std::move(text));
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

void SeekRestrictionBubble::setArrowXPosition(double x) {
    arrowX_ = x;
    setNeedsDisplay();
}

// Reports no width of its own, so constraints have to supply one. At width 300 the text wraps at
// 280, and text 40 high gives 40 + 20 + 8 = 68.
Size SeekRestrictionBubble::intrinsicContentSize() const {
    // The text wraps at the width the bubble was last given; before that, at
    // a phone's scrubber width.
    const double width = bounds().width() > 0 ? bounds().width() : 300;
    const Size text = label_->sizeThatFits({std::max(0.0, width - 2 * padding), 1e6});
    return {noIntrinsicMetric, text.height + 2 * padding + arrowHeight};
}

void SeekRestrictionBubble::layoutSubviews() {
    const Rect b = bounds();
    label_->setFrame({padding, padding, std::max(0.0, b.width() - 2 * padding),
                      std::max(0.0, b.height() - 2 * padding - arrowHeight)});
    // The height depends on the wrapping width, which this layout may have changed.
    invalidateIntrinsicContentSize();
}

void SeekRestrictionBubble::draw(GraphicsContext& context, const Rect&) {
    const Rect b = bounds();
    const double bodyHeight = std::max(0.0, b.height() - arrowHeight);
    const double radius = 4;
    // Clamped at drawing time so the tip follows the current width: 12 to 188 at width 200. The
    // inner max stops the upper bound falling below the lower on a narrow bubble, which std::clamp
    // forbids.
    const double tip = std::clamp(arrowX_, radius + arrowHalfWidth, std::max(radius + arrowHalfWidth, b.width() - radius - arrowHalfWidth));
    Path body = Path::roundedRect({0, 0, b.width(), bodyHeight}, radius);
    Path arrow;
    // Starts half a point inside the body so that no seam shows between the two fills.
    arrow.moveTo({tip - arrowHalfWidth, bodyHeight - 0.5});
    arrow.lineTo({tip, b.height()});
    arrow.lineTo({tip + arrowHalfWidth, bodyHeight - 0.5});
    arrow.close();
    context.setFillColor(Color::white());
    context.fillPath(body);
    context.fillPath(arrow);
}

// Only the first call counts; later ones return without running their completion. The captured
// pointer keeps the bubble alive through the fade.
void SeekRestrictionBubble::dismissAfterDelay(double delay, std::function<void()> completion) {
    if (dismissing_)
        return;
    dismissing_ = true;
    auto self = std::static_pointer_cast<SeekRestrictionBubble>(shared_from_this());
    View::animate(
        0.3, delay, AnimationOptions::CurveEaseInOut, [self] { self->setAlpha(0); },
        [self, completion = std::move(completion)](bool) {
            if (completion)
                completion();
        });
}

} // namespace quoravel::player
