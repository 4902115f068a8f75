/*
 * Insets the rectangle given to the base label's text drawing, or passes it through unchanged when
 * no padding is set.
 */
#include "views/UILabelWithPadding.h"

namespace quoravel::views {

using namespace platform::ui;

void UILabelWithPadding::setPadding(std::optional<EdgeInsets> padding) {
    padding_ = padding;
    // Padding affects drawing only, so no layout is requested.
    setNeedsDisplay();
}

void UILabelWithPadding::drawTextInRect(GraphicsContext& context, const Rect& rect) {
    Label::drawTextInRect(context, padding_ ? padding_->inset(rect) : rect);
}

} // namespace quoravel::views
