/*
 * Builds the parts of a menu row once and fills them from an item, so a row can be reused for
 * another item. The tick, the bottom line and the selected background are held by constraints,
 * while icon and text are placed by frame on each layout pass. Filling a row goes through
 * setEnabled, which keeps the colour of icon and text in step with the item's state.
 */
#include "views/MenuTableViewCell.h"

#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"

#include <cmath>

namespace quoravel::views {

using namespace platform::ui;
using layout::ConstraintBuilder;

MenuTableViewCell::MenuTableViewCell(const std::string& reuseIdentifier)
    : TableViewCell(TableViewCellStyle::Default, reuseIdentifier) {
    checkView_ = ImageView::create();
    border_ = View::create();

    // The selected background carries its own bottom line, of the same colour and height as
    // border_, so that the row keeps its line while selected.
    auto selected = View::create();
    selected->setBackgroundColor(HexColor::literal("#8A9dAB", 0.05));
    auto line = View::create();
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    line->setBackgroundColor(HexColor::literal("#F4F5F6"));
    selected->addSubview(line);
    ConstraintBuilder(line).left().install();
    ConstraintBuilder(line).right().install();
    ConstraintBuilder(line).bottom().install();
    ConstraintBuilder(line).height().plus(1).install();
    setSelectedBackgroundView(selected);

    border_->setTranslatesAutoresizingMaskIntoConstraints(false);
    border_->setBackgroundColor(HexColor::literal("#F4F5F6"));
    addSubview(border_);
    ConstraintBuilder(border_).left().install();
    ConstraintBuilder(border_).right().install();
    ConstraintBuilder(border_).bottom().install();
    ConstraintBuilder(border_).height().plus(1).install();

    if (auto font = Font::named("OpenSans-Semibold", 16))
        textLabel()->setFont(*font);
    setEnabled(true);

    checkView_->setTintColor(HexColor::literal("#52b54a"));
    checkView_->setContentMode(ContentMode::Center);
    checkView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView()->addSubview(checkView_);
    ConstraintBuilder(checkView_).right().install();
    ConstraintBuilder(checkView_).top().install();
    ConstraintBuilder(checkView_).bottom().install();
    // Top and bottom are pinned, so the width follows the height: a content view 50 high gives a
    // 50 x 50 square at the right end.
    ConstraintBuilder(checkView_).height().to(checkView_, layout::Attribute::Width).install();

    // A starting frame only; layoutSubviews replaces it.
    imageView()->setFrame({0, 0, 60, bounds().height() - 1});
}

void MenuTableViewCell::setEnabled(bool enabled) {
    enabled_ = enabled;
    const Color color = HexColor::literal("#647a90", enabled ? 1.0 : 0.3);
    textLabel()->setTextColor(color);
    imageView()->setTintColor(color);
}

void MenuTableViewCell::fill(const MenuViewControllerItem& item) {
    imageView()->setImage(item.icon());
    textLabel()->setText(item.text());
    setEnabled(item.enabled());
    setAccessibilityIdentifier(item.accessibilityIdentifier());
    // An unchecked item must clear the image, as a reused row may still show a tick. If the asset
    // can't be found the row simply has no tick. Template rendering lets checkView_'s tint colour
    // it.
    checkView_->setImage(item.checked() ? Image::named("Icon Tick") ? Image::named("Icon Tick")->withRenderingMode(
                                                                         Image::RenderingMode::AlwaysTemplate)
                                                                   : nullptr
                                        : nullptr);
    // Has to follow the plain setText above, which it overrides. For an item of another kind the
    // cast gives null and the plain text stays.
    if (auto toggle = dynamic_cast<const MenuViewControllerToggleItem*>(&item))
        textLabel()->setText(toggle->toggleSelected() ? toggle->selectedText() : toggle->text());
}

void MenuTableViewCell::layoutSubviews() {
    // The base class goes first, so that its own layout can't undo the frames set below.
    TableViewCell::layoutSubviews();
    const double h = bounds().height();
    const double w = bounds().width();
    const double s = Screen::main().scale;
    // A row without an icon keeps its text where the others have theirs.
    const Size icon = imageView()->image() ? imageView()->image()->size() : Size{};
    imageView()->setContentMode(ContentMode::Center);
    // The height sets the left inset too, so the icon is centred in a square at the row's left
    // end, clear of the one-point line. Rounding is to whole pixels: a 24-point icon in a 50-point
    // row gives (49 - 24) * 0.5 = 12.5, kept at scale 2 and rounded to 13 at scale 1.
    imageView()->setFrame({std::round(((h - 1) - icon.width) * 0.5 * s) / s,
                           std::round(((h - 1) - icon.height) * 0.5 * s) / s, icon.width, icon.height});
    // Text starts at 60 and stops 30 short of the right edge: a row 328 wide gives it 238 points,
    // up to x 298.
    textLabel()->setFrame({60, 0, w - 90, h - 1});
}

} // namespace quoravel::views
