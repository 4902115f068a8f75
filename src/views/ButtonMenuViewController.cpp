/*
 * Places a close button on the point the delegate reports and ties the menu's table to that
 * button's frame, so the button has to be placed before table constraints are built. The view
 * callbacks drive this: loading sets the button up, appearing folds the table and plays the frames
 * forwards, disappearing plays them backwards, and rotation hides both views, places the button
 * again and rebuilds the table's layout. The shown and the folded layout share the same anchors
 * and differ in the height constraint alone.
 */
#include "views/ButtonMenuViewController.h"

#include "client/AppProperties.h"
#include "platform/foundation/Error.h"
#include "platform/ui/Screen.h"
#include "platform/ui/layout/ConstraintBuilder.h"

#include <algorithm>
#include <cstdio>

namespace quoravel::views {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;

namespace {

std::shared_ptr<const Image> frame(int number) {
    char name[32];
    // Two padded digits: 1 gives "Menu Animation 01" and 10 gives "Menu Animation 10".
    std::snprintf(name, sizeof name, "Menu Animation %02d", number);
    auto image = Image::named(name);
    if (!image)
        platform::fatalError(std::string("missing asset \"") + name + "\"");
    return image;
}

// Measured on the shorter side, so the margin doesn't depend on how the device is held when the
// menu is made: 320 x 568 and 568 x 320 both ask for the margin of 320.
double screenMargin() {
    const Rect bounds = Screen::main().bounds;
    return AppProperties::mainMargin(std::min(bounds.width(), bounds.height()));
}

} // namespace

ButtonMenuViewController::ButtonMenuViewController(ShowCancel showCancel)
    : MenuViewController(showCancel), mainMargin_(screenMargin()), closeButton_(ImageView::create()) {}

std::vector<std::shared_ptr<const Image>> ButtonMenuViewController::openingFrames() {
    std::vector<std::shared_ptr<const Image>> frames;
    for (int number = 1; number <= frameCount; ++number)
        frames.push_back(frame(number));
    return frames;
}

std::vector<std::shared_ptr<const Image>> ButtonMenuViewController::closingFrames() {
    std::vector<std::shared_ptr<const Image>> frames;
    // Starts at 9, not 10, because the tenth frame is the still image already on the button when
    // the menu is open.
    for (int number = frameCount - 1; number >= 1; --number)
        frames.push_back(frame(number));
    return frames;
}

void ButtonMenuViewController::closeButtonPressed() { dismiss(Animated::Yes); }

void ButtonMenuViewController::viewDidLoad() {
    MenuViewController::viewDidLoad();
    auto frames = openingFrames();
    closeButton_->setContentMode(ContentMode::Center);
    closeButton_->setAnimationImages(frames);
    closeButton_->setAnimationRepeatCount(1);
    closeButton_->setAnimationDuration(frameDuration);
    // The still image is what remains once the single run of frames ends, so it must be the last
    // frame. Its size also becomes the button's size, which placeCloseButton relies on because it
    // sets the centre alone.
    closeButton_->setImage(frames.back());
    closeButton_->setFrame({{0, 0}, frames.back()->size()});
    closeButton_->setAccessibilityIdentifier(closeButtonIdentifier);
    view()->addSubview(closeButton_);
    placeCloseButton();

    tableView()->layer().setCornerRadius(2);
    tableView()->setClipsToBounds(true);
    // Every row is `cellHeight` high (the menu answers for each row).
    tableView()->setEstimatedRowHeight(50);
}

// Runs on loading and after a rotation only, so a delegate set after the view has loaded isn't
// asked for the centre until the next rotation. With no live delegate the button keeps the frame
// it has.
void ButtonMenuViewController::placeCloseButton() {
    auto delegate = delegate_.lock();
    if (!delegate)
        return;
    closeButton_->setCenter(delegate->buttonMenuViewControllerCloseButtonCenter(*this));
    view()->layoutIfNeeded();
}

void ButtonMenuViewController::viewWillAppear(bool animated) {
    MenuViewController::viewWillAppear(animated);
    // The table must be folded before the menu shows; showTableViewLayout is what opens it from
    // there.
    hideTableViewLayout();
    if (auto delegate = delegate_.lock())
        delegate->buttonMenuViewControllerWillAppear(*this);
    closeButton_->startAnimating();
}

void ButtonMenuViewController::viewWillDisappear(bool animated) {
    MenuViewController::viewWillDisappear(animated);
    auto frames = closingFrames();
    // Ends a run of opening frames that may still be playing before the images are swapped. The
    // repeat count of 1 from viewDidLoad still holds, and the button comes to rest on frame 01.
    closeButton_->stopAnimating();
    closeButton_->setAnimationImages(frames);
    closeButton_->setAnimationDuration(frameDuration);
    closeButton_->setImage(frames.back());
    closeButton_->startAnimating();
}

void ButtonMenuViewController::viewDidDisappear(bool animated) {
    MenuViewController::viewDidDisappear(animated);
    if (auto delegate = delegate_.lock())
        delegate->buttonMenuViewControllerDidDisappear(*this);
}

void ButtonMenuViewController::willRotateToInterfaceOrientation(InterfaceOrientation orientation, double duration) {
    MenuViewController::willRotateToInterfaceOrientation(orientation, duration);
    closeButton_->setAlpha(0);
    tableView()->setAlpha(0);
}

void ButtonMenuViewController::didRotateFromInterfaceOrientation(InterfaceOrientation fromOrientation) {
    MenuViewController::didRotateFromInterfaceOrientation(fromOrientation);
    // The button goes first, since anchorConstraints reads its frame. The views turn visible again
    // only after the new layout has been applied.
    placeCloseButton();
    // A menu that is being dismissed keeps its folded layout; showing the rows here would open it
    // again on its way out.
    if (presentingViewController() && !isBeingDismissed())
        showTableViewLayout();
    view()->layoutIfNeeded();
    closeButton_->setAlpha(1);
    tableView()->setAlpha(1);
}

std::shared_ptr<layout::Constraint> ButtonMenuViewController::fitTableViewHeight() {
    return MenuViewController::fitTableViewHeight(0.75);
}

std::vector<std::shared_ptr<layout::Constraint>> ButtonMenuViewController::anchorConstraints() {
    // The close button is placed by its frame (it follows the opening
    // button), so the table is tied to where it stands now; moving it
    // re-applies the layout.
    const auto& table = tableView();
    // With the button at x 20, y 500 the table ends at y 490 and starts at x 20. The right edge
    // has priority 750, so it gives way to the width limit: in a view 375 wide with a margin of 15
    // it asks for 375 - 18 = 357, a width of 337, but the limit of 328 stops it at 348.
    const Rect button = closeButton_->frame();
    return {
        ConstraintBuilder(table).bottom().to(view(), Attribute::Top).plus(button.minY() - 10).make(),
        ConstraintBuilder(table).left().to(view(), Attribute::Left).plus(button.minX()).make(),
        ConstraintBuilder(table).right().to(view()).minus(3 + mainMargin_).priority(750).make(),
        ConstraintBuilder(table).width().lessThanOrEqual().plus(maximumTableWidth).make(),
    };
}

void ButtonMenuViewController::showTableViewLayout() {
    auto constraints = anchorConstraints();
    constraints.push_back(fitTableViewHeight());
    replaceTableViewConstraints(std::move(constraints));
}

void ButtonMenuViewController::hideTableViewLayout() {
    // Stand at the full place first, so the rows fold from there into the
    // one-point strip above the close button.
    showTableViewLayout();
    view()->layoutIfNeeded();
    // The anchors are built anew because the first set was moved into the layout just applied.
    auto constraints = anchorConstraints();
    constraints.push_back(ConstraintBuilder(tableView()).height().plus(1).make());
    replaceTableViewConstraints(std::move(constraints));
}

} // namespace quoravel::views
