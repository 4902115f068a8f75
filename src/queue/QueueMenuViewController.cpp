/*
 * Lays out and animates a popup menu whose table sits in a clip view, so opening and closing
 * change the clip's height while the table keeps its own. Appearing first works out the full
 * layout, then swaps in a one-point clip; the show layout puts the full height back. The menu is
 * its own data source, and a choice of row 0 goes to a weakly held delegate instead of being
 * carried out here. The icon's top and the clip's top both depend on the status bar, so each show
 * works them out again.
 */
#include "queue/QueueMenuViewController.h"

#include "platform/ui/Screen.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "queue/QueueStyle.h"

#include <numbers>

namespace quoravel::queue {

using namespace platform::ui;
using layout::Attribute;
using B = layout::ConstraintBuilder;

QueueMenuViewController::QueueMenuViewController(Passkey)
    : MenuViewController(ShowCancel::Yes), settingsButton_(ImageView::create()), tableClip_(View::create()) {}

std::shared_ptr<QueueMenuViewController> QueueMenuViewController::make() {
    auto menu = std::make_shared<QueueMenuViewController>(Passkey{});
    menu->setUpPresentation();
    return menu;
}

double QueueMenuViewController::topInset() { return Screen::main().statusBarHidden ? 0 : 20; }

void QueueMenuViewController::viewDidLoad() {
    MenuViewController::viewDidLoad();
    setDataSource(queueSelf());
    tableClip_->layer().setCornerRadius(2);
    tableClip_->setClipsToBounds(true);
    tableClip_->setTranslatesAutoresizingMaskIntoConstraints(false);
    const auto& table = tableView();
    // The clip takes its place in the view order from the table, so it must go in while the table
    // is still a child of the view; the next step then moves the table into the clip.
    view()->insertSubviewAbove(tableClip_, table.get());
    tableClip_->addSubview(table);
    // The bottom edge stays free: the table's height comes from its own constraint, and a shorter
    // clip simply cuts off the lower part.
    B(table).top().install();
    B(table).left().install();
    B(table).right().install();

    settingsButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    settingsButton_->setImage(Image::named("Icon Settings"));
    settingsButton_->setContentMode(ContentMode::Center);
    // Taps go through to the dim behind it, which closes the menu.
    settingsButton_->setUserInteractionEnabled(false);
    view()->addSubview(settingsButton_);
    settingsButtonTopConstraint_ = B(settingsButton_).top().plus(topInset()).install();
    B(settingsButton_).left().install();
    B(settingsButton_).height().plus(44).install();
    B(settingsButton_).width().plus(50).install();
}

void QueueMenuViewController::viewWillAppear(bool animated) {
    MenuViewController::viewWillAppear(animated);
    hideTableViewLayout();
    auto icon = settingsButton_;
    View::animate(iconTurnDuration, [icon] { icon->setTransform(AffineTransform::rotation(std::numbers::pi / 4)); });
}

void QueueMenuViewController::viewWillDisappear(bool animated) {
    MenuViewController::viewWillDisappear(animated);
    auto icon = settingsButton_;
    View::animate(iconTurnDuration, [icon] { icon->setTransform(AffineTransform::identity()); });
}

void QueueMenuViewController::viewWillLayoutSubviews() {
    // The show layout calls this directly; the check covers a call before viewDidLoad has made the
    // constraint.
    if (settingsButtonTopConstraint_)
        settingsButtonTopConstraint_->setConstant(topInset());
}

void QueueMenuViewController::viewWillTransitionToSize(Size size, TransitionCoordinator& coordinator) {
    MenuViewController::viewWillTransitionToSize(size, coordinator);
    showTableViewLayout();
}

// Also switches scrolling as a side effect. In a view 600 high the limit is 360: rows needing 100
// give 100, rows needing 500 give 360.
double QueueMenuViewController::tableViewHeight() {
    const double needed = cellHeight() * static_cast<double>(rowCount());
    const double limit = 0.6 * view()->frame().height();
    tableView()->setScrollEnabled(needed >= limit);
    return needed < limit ? needed : limit;
}

// Holds no height, which each caller adds. The right edge has priority 750, so it gives way to the
// width limit: a 375-wide view gives 345, while a 768-wide view would give 738 and gets 414.
std::vector<std::shared_ptr<layout::Constraint>> QueueMenuViewController::placement() {
    const auto& table = tableClip_;
    return {
        B(table).top().to(view()).plus(Screen::main().statusBarHidden ? 44 : 64).make(),
        B(table).left().to(view()).plus(15).make(),
        B(table).right().to(view()).minus(15).priority(750).make(),
        B(table).width().lessThanOrEqual().plus(tableWidthLimit).make(),
    };
}

void QueueMenuViewController::showTableViewLayout() {
    viewWillLayoutSubviews();
    const double height = tableViewHeight();
    // Made once and then adjusted, since a second height constraint would conflict with the first.
    if (tableHeightConstraint_)
        tableHeightConstraint_->setConstant(height);
    else
        tableHeightConstraint_ = B(tableView()).height().plus(height).install();
    auto constraints = placement();
    constraints.push_back(B(tableClip_).height().plus(height).make());
    replaceTableViewConstraints(std::move(constraints));
}

void QueueMenuViewController::hideTableViewLayout() {
    // From the visible frame, so that only the height moves: the table
    // unrolls down from a one-point strip.
    showTableViewLayout();
    view()->layoutIfNeeded();
    auto constraints = placement();
    constraints.push_back(B(tableClip_).height().plus(1).make());
    replaceTableViewConstraints(std::move(constraints));
}

std::shared_ptr<const views::MenuViewControllerItem>
QueueMenuViewController::menuViewControllerItemForIndex(views::MenuViewController&, long) {
    return std::make_shared<views::MenuViewControllerItem>(
        requiredImage("Icon Trash")->withRenderingMode(Image::RenderingMode::AlwaysTemplate), "Clear Queue",
        views::MenuViewControllerItem::Enabled::Yes, "player_queue_empty");
}

void QueueMenuViewController::menuViewControllerDismissedWithItemAtIndex(long index) {
    // With a single entry, any index but 0 ends here and the delegate hears nothing.
    if (index != 0)
        return;
    if (auto delegate = delegate_.lock())
        delegate->queueMenuViewControllerDismissedWithClearQueue(*this);
}

} // namespace quoravel::queue
