/*
 * Presents a modal list of choices in a table that slides up from the bottom edge while a dim
 * layer fades in. The menu is its own table data source and delegate, transitioning delegate and
 * animator. Two sets of constraints, one parking the table below the edge and one resting it on
 * the edge, replace each other in a single vector, and animateTransition animates the move between
 * them. Its direction comes from a flag set when an animator is requested, so that request must
 * precede the duration query and the animation.
 */
#include "views/MenuViewController.h"

#include "platform/ui/Label.h"
#include "platform/ui/controllers/TransitionContext.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"
#include "views/MenuTableViewCell.h"

#include <algorithm>

namespace quoravel::views {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;

MenuViewController::MenuViewController(ShowCancel showCancel)
    : tableView_(std::make_shared<TableView>(Rect{}, TableViewStyle::Plain)), showCancel_(showCancel == ShowCancel::Yes) {
    setModalPresentationStyle(ModalPresentationStyle::Custom);
}

// Kept out of the constructor because self() needs an owning shared pointer, which does not exist
// until construction has finished.
void MenuViewController::setUpPresentation() { setTransitioningDelegate(self()); }

long MenuViewController::numberOfItems() {
    auto source = dataSource_.lock();
    // A negative count from the data source is treated as zero, so the Cancel row's index never
    // falls below 0.
    return source ? std::max(0L, source->menuViewControllerNumberOfItems(*this)) : 0;
}

long MenuViewController::rowCount() { return numberOfItems() + (showCancel_ ? 1 : 0); }

void MenuViewController::reloadData() { tableView_->reloadData(); }

void MenuViewController::backgroundPressed() { dismiss(Animated::Yes); }

void MenuViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The presenting screen shows through, under the dim.
    view()->setBackgroundColor(std::nullopt);
    backgroundView_ = View::create();
    backgroundView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    backgroundView_->setBackgroundColor(HexColor::literal("#000000", 0.5));
    backgroundView_->setAlpha(0);
    backgroundView_->setUserInteractionEnabled(true);
    // Weak, because the menu owns the dim view and a strong capture in its recognizer would keep
    // both alive in a cycle.
    std::weak_ptr<MenuViewController> weakSelf = self();
    backgroundView_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weakSelf](GestureRecognizer&) {
        if (auto self = weakSelf.lock())
            self->backgroundPressed();
    }));
    backgroundView_->setAccessibilityIdentifier("menu_background");
    view()->addSubview(backgroundView_);
    layout::constrainToSuperviewBounds(*backgroundView_);

    tableView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    tableView_->registerCell("cell", [](const std::string& id) { return std::make_shared<MenuTableViewCell>(id); });
    tableView_->setDataSource(weakSelf.lock());
    tableView_->setDelegate(weakSelf.lock());
    tableView_->setSeparatorStyle(TableViewSeparatorStyle::None);
    view()->addSubview(tableView_);
}

void MenuViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    hideTableViewLayout();
}

void MenuViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Without a presenter, a value given earlier through setPresenting stays in place.
    if (auto* presenter = presentingViewController())
        presenting_ = presenter->ViewController::weak_from_this();
}

// Returns a fixed height when all rows fit under the limit, otherwise a height proportional to the
// view. With 51-point rows, an 800-point view and a share of 0.8 the limit is 640: 4 rows need 204
// and get it without scrolling, while 13 need 663 and scroll within 640.
std::shared_ptr<layout::Constraint> MenuViewController::fitTableViewHeight(double share) {
    const double wanted = cellHeight_ * static_cast<double>(rowCount());
    const double limit = share * view()->frame().height();
    if (wanted < limit) {
        tableView_->setScrollEnabled(false);
        return ConstraintBuilder(tableView_).height().plus(wanted).make();
    }
    tableView_->setScrollEnabled(true);
    return ConstraintBuilder(tableView_).height().to(view()).multipliedBy(share).make();
}

std::shared_ptr<layout::Constraint> MenuViewController::fitTableViewHeight() { return fitTableViewHeight(0.8); }

// The old set has to go before the new one is added; otherwise the table would be tied below the
// edge and on it at once.
void MenuViewController::replaceTableViewConstraints(std::vector<std::shared_ptr<layout::Constraint>> constraints) {
    view()->removeConstraints(tableViewConstraints_);
    tableViewConstraints_ = std::move(constraints);
    view()->addConstraints(tableViewConstraints_);
}

// Puts the table's top on the view's bottom, just out of sight. The width follows the view at
// priority 750 and yields to the cap: a 375-point view gives 375, a 1024-point one gives 768,
// centred.
void MenuViewController::hideTableViewLayout() {
    replaceTableViewConstraints({
        ConstraintBuilder(tableView_).top().to(view(), Attribute::Bottom).make(),
        ConstraintBuilder(tableView_).centerX().to(view()).make(),
        ConstraintBuilder(tableView_).width().to(view()).priority(750).make(),
        ConstraintBuilder(tableView_).width().lessThanOrEqual().plus(maximumWidth).make(),
        fitTableViewHeight(),
    });
}

// Differs from the hidden layout only in the vertical rule: the table's bottom now meets the
// view's bottom.
void MenuViewController::showTableViewLayout() {
    replaceTableViewConstraints({
        ConstraintBuilder(tableView_).bottom().to(view()).make(),
        ConstraintBuilder(tableView_).centerX().to(view()).make(),
        ConstraintBuilder(tableView_).width().to(view()).priority(750).make(),
        ConstraintBuilder(tableView_).width().lessThanOrEqual().plus(maximumWidth).make(),
        fitTableViewHeight(),
    });
}

long MenuViewController::numberOfRows(TableView&, long) { return rowCount(); }

std::shared_ptr<TableViewCell> MenuViewController::cellForRow(TableView& table, const IndexPath& path) {
    auto cell = std::dynamic_pointer_cast<MenuTableViewCell>(table.dequeueReusableCell("cell", path));
    if (!cell)
        cell = std::make_shared<MenuTableViewCell>("cell");
    const long items = numberOfItems();
    if (path.row >= items) {
        auto cancel = Image::named("Icon Cancel");
        cell->imageView()->setImage(cancel ? cancel->withRenderingMode(Image::RenderingMode::AlwaysTemplate) : nullptr);
        cell->textLabel()->setText("Cancel");
        // Enabled state and check mark are reset because a reused cell may still carry those of an
        // item.
        cell->setEnabled(true);
        cell->checkView()->setImage(nullptr);
        cell->setAccessibilityIdentifier("menu_close");
    } else if (auto item = dataSource_.lock() ? dataSource_.lock()->menuViewControllerItemForIndex(*this, path.row)
                                              : nullptr) {
        cell->fill(*item);
    }
    const std::string& text = cell->textLabel()->text();
    // Built from the label's final text, for items and Cancel alike: "Go to Artist" becomes
    // "queue_Go_to_Artist_button".
    if (!text.empty()) {
        std::string identifier = text;
        std::replace(identifier.begin(), identifier.end(), ' ', '_');
        cell->textLabel()->setAccessibilityIdentifier("queue_" + identifier + "_button");
    }
    // Set on every call so that a reused cell loses an old setting. With 3 items and Cancel, only
    // row 3 hides its border.
    cell->border()->setHidden(path.row == rowCount() - 1);
    return cell;
}

void MenuViewController::didSelectRow(TableView&, const IndexPath& path) {
    auto source = dataSource_.lock();
    if (!source)
        return;
    const long row = path.row;
    if (row >= numberOfItems()) {
        dismiss(Animated::Yes);
        return;
    }
    auto item = source->menuViewControllerItemForIndex(*this, row);
    // A disabled row leaves the menu open.
    if (!item || !item->enabled())
        return;
    std::weak_ptr<MenuViewController> weakSelf = self();
    // Captures the row index and reports it from the completion; if the menu or its data source is
    // gone by then, nothing is reported.
    dismiss(Animated::Yes, [weakSelf, row] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (auto source = self->dataSource_.lock())
            source->menuViewControllerDismissedWithItemAtIndex(row);
    });
}

std::shared_ptr<AnimatedTransitioning> MenuViewController::animationControllerForPresented(ViewController&,
                                                                                          ViewController&,
                                                                                          ViewController&) {
    // Read later by transitionDuration and animateTransition to pick the direction.
    animationIsPresenting_ = true;
    return self();
}

std::shared_ptr<AnimatedTransitioning> MenuViewController::animationControllerForDismissed(ViewController&) {
    animationIsPresenting_ = false;
    return self();
}

double MenuViewController::transitionDuration(const TransitionContext*) {
    return animationIsPresenting_ ? presentDuration : dismissDuration;
}

void MenuViewController::animateTransition(TransitionContext& context) {
    auto container = context.containerView();
    // Settles pending layout first, so the slide starts from the current position and not from a
    // stale one.
    view()->layoutIfNeeded();
    std::weak_ptr<TransitionContext> weakContext = context.weak_from_this();
    auto complete = [weakContext](bool finished) {
        if (auto context = weakContext.lock())
            context->completeTransition(finished);
    };
    auto self = this->self();
    if (animationIsPresenting_) {
        // The frame must be set before showTableViewLayout, which derives the height limit from
        // it.
        view()->setFrame(container->bounds());
        container->addSubview(view());
        showTableViewLayout();
        View::animate(presentDuration, 0, 0.8, 0.8, AnimationOptions::None,
                      [self] {
                          // The constraints have already changed; laying out inside the animation
                          // block is what turns that change into movement.
                          self->view()->layoutIfNeeded();
                          self->backgroundView_->setAlpha(1);
                      },
                      complete);
        return;
    }
    // Same technique in reverse: swap the constraints, then lay out inside the animation.
    hideTableViewLayout();
    View::animate(dismissDuration,
                  [self] {
                      self->view()->layoutIfNeeded();
                      self->backgroundView_->setAlpha(0);
                  },
                  complete);
}

} // namespace quoravel::views
