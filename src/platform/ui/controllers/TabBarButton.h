#pragma once

#include "platform/ui/controllers/TabBarItem.h"
#include "platform/ui/controls/Control.h"

#include <memory>

namespace quoravel::platform::ui {

class ImageView;
class Label;

// One tab of a tab bar, as a phone shows it: the item's picture above its
// title, both centred across the tab. The title is small and shrinks until
// it fits the tab's width rather than lose letters. The picture is drawn as
// a template (its shape in the tab's colour) unless it asks to keep its own
// colours. Selected, both take the tint colour; otherwise a grey. Main
// thread only.
class TabBarButton : public Control {
public:
    static constexpr double titleFontSize = 10;
    static constexpr double minimumTitleFontSize = 6;
    // A larger picture is scaled down into this square.
    static constexpr double maximumImageSide = 30;
    // Between the picture and the title.
    static constexpr double spacing = 2;
    // Kept clear at either side of the title.
    static constexpr double titleMargin = 2;

    explicit TabBarButton(TabBarItem item, const Rect& frame = {});
    static std::shared_ptr<TabBarButton> create(TabBarItem item, const Rect& frame = {}) {
        return std::make_shared<TabBarButton>(std::move(item), frame);
    }

    const TabBarItem& item() const { return item_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }

    void layoutSubviews() override;
    void tintColorDidChange() override;

protected:
    void stateDidChange() override;

private:
    void refresh();

    TabBarItem item_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<Label> titleLabel_;
};

} // namespace quoravel::platform::ui
