/*
 * Places the popover's box in the container's own coordinates. The source rect is first converted
 * to an anchor, the box is centred under or over it, and the result is pushed back inside the
 * margins. A source view that is gone or sits in another view tree counts as no anchor, and the
 * box is then centred.
 */
#include "platform/ui/controllers/PopoverPresentationController.h"

#include "platform/ui/View.h"

#include <algorithm>

namespace quoravel::platform::ui {

namespace {
constexpr double margin = 10;
constexpr double arrowHeight = 13;
} // namespace

Rect PopoverPresentationController::anchorInContainer(const View& container) const {
    auto source = sourceView_.lock();
    if (!source || source->rootView() != const_cast<View&>(container).rootView())
        return {};
    return source->convertRectTo(sourceRect_, &container);
}

Rect PopoverPresentationController::frameInContainer(const View& container, Size contentSize) const {
    Rect bounds = container.bounds();
    // Capping the width here also keeps the limits of the `clamp` below from crossing.
    double width = std::min(contentSize.width, bounds.width() - 2 * margin);
    double height = std::min(contentSize.height, bounds.height() - 2 * margin);
    auto source = sourceView_.lock();
    if (!source || source->rootView() != const_cast<View&>(container).rootView())
        return {bounds.x() + (bounds.width() - width) / 2, bounds.y() + (bounds.height() - height) / 2, width, height};
    Rect anchor = anchorInContainer(container);
    double x = anchor.x() + anchor.width() / 2 - width / 2;
    x = std::clamp(x, bounds.x() + margin, bounds.x() + bounds.width() - margin - width);
    double below = anchor.y() + anchor.height() + arrowHeight;
    double above = anchor.y() - arrowHeight - height;
    // With a container 600 high, an anchor at y 500 that is 40 high and a box of 200, `below` is
    // 553; its end at 753 passes 590, so the box goes above, at 287.
    bool fitsBelow = below + height <= bounds.y() + bounds.height() - margin;
    double y;
    if (arrows_ == PopoverArrowDirection::Down || (arrows_ == PopoverArrowDirection::Any && !fitsBelow))
        y = std::max(bounds.y() + margin, above);
    else
        y = std::min(below, bounds.y() + bounds.height() - margin - height);
    return {x, y, width, height};
}

} // namespace quoravel::platform::ui
