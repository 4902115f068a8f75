#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/scroll/TableViewCell.h"
#include "views/MenuViewControllerItem.h"

namespace quoravel::views {

// A menu row: icon in a square at the left, text from x 60, a tick at the
// right end, a one-point line at the bottom. Disabled rows are faded to
// alpha 0.3 and keep their place. Main thread.
class MenuTableViewCell : public platform::ui::TableViewCell {
public:
    explicit MenuTableViewCell(const std::string& reuseIdentifier);

    const std::shared_ptr<platform::ui::ImageView>& checkView() const { return checkView_; }
    const std::shared_ptr<platform::ui::View>& border() const { return border_; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Fills the row from an item (a toggle item shows its selected text when selected).
    void fill(const MenuViewControllerItem& item);

    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::ImageView> checkView_;
    std::shared_ptr<platform::ui::View> border_;
    bool enabled_ = true;
};

} // namespace quoravel::views
