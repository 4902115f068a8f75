#pragma once

#include "platform/ui/Geometry.h"

#include <memory>

namespace quoravel::platform::ui {

class View;

enum class PopoverArrowDirection { Up, Down, Any };

// Where a controller presented with the popover style shows: a box of
// `contentSize` next to `sourceRect` of `sourceView` (in that view's
// coordinates), below it when it fits, else above, kept inside the
// container with a margin of 10 points. Without a source view the box is
// centred. Owned by the presented controller; the source view is held
// weakly. Main thread.
class PopoverPresentationController {
public:
    std::shared_ptr<View> sourceView() const { return sourceView_.lock(); }
    void setSourceView(const std::shared_ptr<View>& view) { sourceView_ = view; }
    Rect sourceRect() const { return sourceRect_; }
    void setSourceRect(const Rect& rect) { sourceRect_ = rect; }
    PopoverArrowDirection permittedArrowDirections() const { return arrows_; }
    void setPermittedArrowDirections(PopoverArrowDirection directions) { arrows_ = directions; }

    // The box in `container`'s coordinates, and the side its arrow points to.
    Rect frameInContainer(const View& container, Size contentSize) const;
    // The anchor (source rect) in `container`'s coordinates; empty without
    // a source view in the same tree.
    Rect anchorInContainer(const View& container) const;

private:
    std::weak_ptr<View> sourceView_;
    Rect sourceRect_;
    PopoverArrowDirection arrows_ = PopoverArrowDirection::Any;
};

} // namespace quoravel::platform::ui
