#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/scroll/TableViewCell.h"

#include <memory>

namespace quoravel::player {

// The placeholder row a rights-restricted tracklist shows after the section
// now playing: a short centred note, whatever height the sheet gives it.
// Main thread only.
class KeepListeningCellTableViewCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* text = "Keep listening to reveal the full tracklist for this show";

    KeepListeningCellTableViewCell(platform::ui::TableViewCellStyle style, std::optional<std::string> reuseIdentifier);
    static constexpr double labelWidth = 200;
    const std::shared_ptr<platform::ui::Label>& label() const { return label_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::Label> label_;
};

} // namespace quoravel::player
