#pragma once

#include "platform/ui/View.h"
#include "platform/ui/controllers/TabBarButton.h"
#include "platform/ui/controllers/TabBarItem.h"

#include <functional>
#include <optional>
#include <vector>

namespace quoravel::platform::ui {

// The bar of tabs along the bottom of a tab bar controller, 49 points
// high: one button per item (its image above its title, identifier the
// item's or "tab_<index>"), equal widths, the selected one in the tint
// colour. Tapping a tab calls `onSelect` with its index. Main thread only.
class TabBar : public View {
public:
    static constexpr double barHeight = 49;

    explicit TabBar(const Rect& frame = {});

    void setItems(std::vector<TabBarItem> items, std::size_t selected, std::function<void(std::size_t)> onSelect);
    void setSelectedIndex(std::size_t index);
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    const std::vector<std::shared_ptr<TabBarButton>>& buttons() const { return buttons_; }

    void layoutSubviews() override;

private:
    void applyBackground();
    void applySelection();

    std::vector<TabBarItem> items_;
    std::vector<std::shared_ptr<TabBarButton>> buttons_;
    std::size_t selected_ = 0;
    std::function<void(std::size_t)> onSelect_;
    std::optional<Color> barTint_;
    bool translucent_ = true;
};

} // namespace quoravel::platform::ui
