/*
 * Builds bar items of four kinds, each factory filling in just the fields its kind needs and
 * leaving the rest at their defaults, and runs an item's action when the bar reports a tap.
 */
#include "platform/ui/controls/BarButtonItem.h"

namespace quoravel::platform::ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(std::shared_ptr<const Image> image, BarButtonItemStyle style,
                                                        Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(BarButtonSystemItem system, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = system;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

void BarButtonItem::perform() {
    if (!enabled_ || isSpace() || !action_)
        return;
    // The action may replace itself through `setAction` or drop the last other reference to the
    // item, so the item and a copy of the callable are held until it returns. `shared_from_this`
    // needs an item already owned by a shared_ptr, as the factories return it.
    auto keep = shared_from_this();
    auto action = action_;
    action(*this);
}

} // namespace quoravel::platform::ui
