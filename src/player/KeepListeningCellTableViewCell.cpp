/*
 * Sets up one wrapping, centred label when the row is made, then measures and centres it again on
 * each layout pass, so the note follows whatever size the row is given.
 */
#include "player/KeepListeningCellTableViewCell.h"

#include "player/PlayerStyle.h"
#include <algorithm>
#include "views/HexColor.h"

namespace quoravel::player {

using namespace platform::ui;

KeepListeningCellTableViewCell::KeepListeningCellTableViewCell(TableViewCellStyle style,
                                                               std::optional<std::string> reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
    label_ = Label::create();
    label_->setLineBreakMode(LineBreakMode::WordWrap);
    label_->setNumberOfLines(0);
    label_->setText(text);
    label_->setTextColor(views::HexColor::literal("#647a90"));
    label_->setTextAlignment(TextAlignment::Center);
    label_->setFont(PlayerStyle::font("OpenSans-Semibold", 14));
    label_->setPreferredMaxLayoutWidth(labelWidth);
    // Placed on the row itself in layoutSubviews: the row is as high as the
    // sheet makes it.
    addSubview(label_);
}

void KeepListeningCellTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = bounds();
    const Size text = label_->sizeThatFits({labelWidth, 1e6});
    // A row lower than the text caps the label at the row's height, which keeps the top offset
    // from going negative. In a row 320 by 100 with text 38 high, the label sits at x 60, y 31.
    const double height = std::min(b.height(), text.height);
    label_->setFrame({(b.width() - labelWidth) / 2, (b.height() - height) / 2, labelWidth, height});
}

} // namespace quoravel::player
