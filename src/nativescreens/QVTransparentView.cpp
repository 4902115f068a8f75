/*
 * Claims a point only where a direct subview's frame holds it; hidden subviews count too.
 */
#include "nativescreens/QVTransparentView.h"

namespace quoravel::nativescreens {

using namespace platform::ui;

bool QVTransparentView::pointInside(Point point) const {
    for (const auto& child : subviews())
        if (child->frame().contains(point))
            return true;
    return false;
}

} // namespace quoravel::nativescreens
