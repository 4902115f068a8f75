/*
 * Builds the header's child views once, pins them to its edges with constraints, and later adjusts
 * for a changed status bar without rebuilding anything. `create` makes the object and runs
 * `setUp`, which keeps the caption's centre constraint and the minimise button's top constraint in
 * members. `layoutSubviews` compares those two with the current status bar height on each pass and
 * rewrites them when they differ.
 */
#include "player/PlayerHeaderView.h"

#include "client/AppProperties.h"
#include "player/PlayerStyle.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::player {

using namespace platform::ui;
using layout::ConstraintBuilder;

std::shared_ptr<PlayerHeaderView> PlayerHeaderView::create(std::shared_ptr<View> airplayCastButton) {
    auto header = std::make_shared<PlayerHeaderView>();
    header->setUp(std::move(airplayCastButton));
    return header;
}

void PlayerHeaderView::setUp(std::shared_ptr<View> airplayCastButton) {
    const double s = AppProperties::statusBarHeight();
    setBackgroundColor(Color::black(0.12));

    headerLabel_ = Label::create();
    headerLabel_->setText("Now Playing");
    headerLabel_->setFont(PlayerStyle::font("OpenSans-Semibold", 15));
    headerLabel_->setTextColor(Color::white(0.6));
    headerLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(headerLabel_);
    ConstraintBuilder(headerLabel_).centerX().install();
    // Half the status bar height centres the caption in the space below the status bar. With a
    // status bar of 20 and a header of 64, the centre moves from 32 to 42, midway between 20 and
    // 64.
    headerLabelCenterY_ = ConstraintBuilder(headerLabel_).centerY().plus(s / 2).install();

    minimizeButton_ = Button::create();
    minimizeButton_->setImage(Image::named("Arrow Minimize"), ControlState::Normal);
    minimizeButton_->setAccessibilityIdentifier("full_player_close_button");
    minimizeButton_->setAccessibilityLabel("Minimize");
    minimizeButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(minimizeButton_);
    // Top and bottom are both pinned, so the button fills the height under the status bar. This
    // constraint is kept because its constant changes with that height.
    minimizeTop_ = ConstraintBuilder(minimizeButton_).top().plus(s).install();
    ConstraintBuilder(minimizeButton_).right().install();
    ConstraintBuilder(minimizeButton_).bottom().install();
    ConstraintBuilder(minimizeButton_).width().plus(minimizeWidth).install();

    airplayCastButton_ = std::move(airplayCastButton);
    // A null pair adds no view and no constraints, and `airplayCastButton()` then returns null, so
    // callers must check it.
    if (airplayCastButton_) {
        airplayCastButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
        addSubview(airplayCastButton_);
        ConstraintBuilder(airplayCastButton_).top().plus(s).install();
        ConstraintBuilder(airplayCastButton_).left().install();
        ConstraintBuilder(airplayCastButton_).bottom().install();
        ConstraintBuilder(airplayCastButton_).width().plus(routeAndCastWidth).install();
    }

    separator_ = View::create();
    separator_->setBackgroundColor(Color::black(0.15));
    // The line overlaps the bottom of the buttons, and with interaction off it takes no touches
    // there.
    separator_->setUserInteractionEnabled(false);
    separator_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(separator_);
    ConstraintBuilder(separator_).bottom().install();
    ConstraintBuilder(separator_).left().install();
    ConstraintBuilder(separator_).right().install();
    // One device pixel in points: 0.5 at scale 2, a third at scale 3.
    ConstraintBuilder(separator_).height().plus(1 / Screen::main().scale).install();
}

void PlayerHeaderView::layoutSubviews() {
    const double s = AppProperties::statusBarHeight();
    // The null tests cover a layout pass before `setUp` has run. The comparison leaves the
    // constraint untouched when nothing changed.
    if (headerLabelCenterY_ && headerLabelCenterY_->constant() != s / 2)
        headerLabelCenterY_->setConstant(s / 2);
    if (minimizeTop_ && minimizeTop_->constant() != s)
        minimizeTop_->setConstant(s);
    // Called last, so the base class lays out with the constants just set.
    View::layoutSubviews();
}

} // namespace quoravel::player
