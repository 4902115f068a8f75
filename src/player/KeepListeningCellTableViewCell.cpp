#include "player/KeepListeningCellTableViewCell.h"

#include "player/PlayerStyle.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"

namespace quoravel::player {

using namespace platform::ui;
using layout::ConstraintBuilder;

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
    label_->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView()->addSubview(label_);
    ConstraintBuilder(label_).top().install();
    ConstraintBuilder(label_).centerX().install();
    ConstraintBuilder(label_).centerY().install();
    ConstraintBuilder(label_).width().plus(200).install();
}

} // namespace quoravel::player
