#pragma once

#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <vector>

namespace quoravel::platform::ui {

class BarButtonItem;

// A bar of items along the bottom of a navigation controller, 44 points
// high. Items sit in order from the left with 8-point gaps; a fixed space
// takes its width; flexible spaces share what is left equally (with none,
// the items stay packed on the left). Holds its items; main thread only.
class Toolbar : public View {
public:
    static constexpr double barHeight = 44;

    explicit Toolbar(const Rect& frame = {});

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items);
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    // The view shown for the item at `index` (none for a space).
    std::shared_ptr<View> viewForItem(std::size_t index) const;

    void layoutSubviews() override;

private:
    void applyBackground();

    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<View>> views_;
    std::optional<Color> barTint_;
    bool translucent_ = true;
};

} // namespace quoravel::platform::ui
