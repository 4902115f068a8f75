/*
 * Turns a bar button item into a view that a bar can place. The item's look is copied once into a
 * system button, so a later change of the item needs a new view.
 */
#include "platform/ui/controllers/BarItemViews.h"

#include "platform/ui/controls/BarButtonItem.h"
#include "platform/ui/controls/Button.h"

#include <algorithm>

namespace quoravel::platform::ui {

std::shared_ptr<View> makeBarItemView(const std::shared_ptr<BarButtonItem>& item) {
    if (!item || item->isSpace())
        return nullptr;
    // The item's own view is handed out itself, unsized, so two calls give the same object.
    if (item->customView())
        return item->customView();
    auto button = Button::create(ButtonType::System);
    if (item->image())
        button->setImage(item->image(), ControlState::Normal);
    if (item->title())
        button->setTitle(item->title(), ControlState::Normal);
    if (item->tintColor())
        button->setTintColor(item->tintColor());
    button->setEnabled(item->isEnabled());
    button->setAccessibilityIdentifier(item->accessibilityIdentifier());
    button->setAccessibilityLabel(!item->accessibilityLabel().empty() ? item->accessibilityLabel()
                                                                     : item->title().value_or(""));
    // A tap after the item is gone does nothing.
    std::weak_ptr<BarButtonItem> weakItem = item;
    button->addTarget(
        [weakItem](Control&) {
            if (auto item = weakItem.lock())
                item->perform();
        },
        ControlEvent::TouchUpInside);
    Size fit = button->sizeThatFits({1000, 44});
    // A set width wins; otherwise a fit of 30 becomes 44 and one of 60 stays 60.
    double width = item->width() > 0 ? item->width() : std::max(fit.width, 44.0);
    button->setFrame({0, 0, width, 44});
    return button;
}

} // namespace quoravel::platform::ui
