#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/scroll/TableViewCell.h"

#include <memory>

namespace quoravel::player {

// One tracklist row: its running number at the left, the title (and for a
// track the artist line) in the middle, and a playing animation at the
// right edge that the sheet shows on the row now playing. Looks only.
// Main thread only.
class QVTrackListCell : public platform::ui::TableViewCell {
public:
    QVTrackListCell(platform::ui::TableViewCellStyle style, std::optional<std::string> reuseIdentifier);

    const std::shared_ptr<platform::ui::Label>& number() const { return number_; }
    const std::shared_ptr<platform::ui::ImageView>& trackAnimation() const { return trackAnimation_; }
    long index() const { return index_; }
    void setIndex(long index);
    bool showTrackAnimation() const { return !trackAnimation_->isHidden(); }
    void setShowTrackAnimation(bool show) { trackAnimation_->setHidden(!show); }
    // Both take effect on the next turn of the main loop.
    void startAnimating();
    void stopAnimating();

    void layoutSubviews() override;
    using TableViewCell::setSelected;
    void setSelected(bool selected, platform::ui::Animated animated) override;

private:
    std::shared_ptr<platform::ui::Label> number_;
    std::shared_ptr<platform::ui::ImageView> trackAnimation_;
    long index_ = 0;
    std::shared_ptr<bool> wantsAnimation_ = std::make_shared<bool>(false);
};

} // namespace quoravel::player
