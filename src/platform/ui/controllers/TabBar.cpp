/*
 * Lays out a row of tab buttons and keeps one of them marked as selected. `setItems` rebuilds the
 * whole row, and the other setters only restyle what is there. A tap just reports its index
 * through `onSelect_`; the mark moves when `setSelectedIndex` is called.
 */
#include "platform/ui/controllers/TabBar.h"

namespace quoravel::platform::ui {

TabBar::TabBar(const Rect& frame) : View(frame) { applyBackground(); }

void TabBar::setItems(std::vector<TabBarItem> items, std::size_t selected, std::function<void(std::size_t)> onSelect) {
    for (auto& button : buttons_)
        button->removeFromSuperview();
    buttons_.clear();
    items_ = std::move(items);
    onSelect_ = std::move(onSelect);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        auto button = TabBarButton::create(item);
        button->setAccessibilityIdentifier(item.accessibilityIdentifier.empty() ? "tab_" + std::to_string(i)
                                                                                : item.accessibilityIdentifier);
        button->setAccessibilityLabel(item.title.value_or(""));
        button->addTarget(
            [this, i](Control&) {
                if (onSelect_) {
                    // Calls a copy, because the handler may call `setItems`, which would replace
                    // the function while it is running.
                    auto select = onSelect_;
                    select(i);
                }
            },
            ControlEvent::TouchUpInside);
        addSubview(button);
        buttons_.push_back(button);
    }
    selected_ = selected;
    applySelection();
    setNeedsLayout();
}

void TabBar::setSelectedIndex(std::size_t index) {
    selected_ = index;
    applySelection();
}

void TabBar::applySelection() {
    // An index beyond the last button leaves no tab selected.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setSelected(i == selected_);
}

void TabBar::setBarTintColor(std::optional<Color> color) {
    barTint_ = color;
    applyBackground();
}

void TabBar::setTranslucent(bool translucent) {
    translucent_ = translucent;
    applyBackground();
}

void TabBar::applyBackground() {
    Color base = barTint_.value_or(Color::gray(0.97));
    // Scales the colour's own alpha, so a tint of alpha 0.5 becomes 0.425 on a translucent bar.
    setBackgroundColor(translucent_ ? base.withAlpha(base.alpha * 0.85) : base);
    setOpaque(!translucent_);
}

void TabBar::layoutSubviews() {
    // Also keeps the width below from being divided by zero; four buttons on a bar 400 wide get
    // 100 each.
    if (buttons_.empty())
        return;
    Rect b = bounds();
    double width = b.width() / static_cast<double>(buttons_.size());
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setFrame({width * static_cast<double>(i), 0, width, b.height()});
}

} // namespace quoravel::platform::ui
