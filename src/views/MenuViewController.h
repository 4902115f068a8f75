#pragma once

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controllers/ViewControllerTransitioning.h"
#include "platform/ui/layout/Constraint.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"
#include "views/MenuViewControllerItem.h"

#include <memory>
#include <vector>

namespace quoravel::views {

class MenuViewController;

// The rows of a menu and the one told of the choice. Main thread.
class MenuViewControllerDataSource {
public:
    virtual ~MenuViewControllerDataSource() = default;
    // Items, not counting the Cancel row.
    virtual long menuViewControllerNumberOfItems(MenuViewController& menu) = 0;
    // Asked again each time the row is drawn or tapped.
    virtual std::shared_ptr<const MenuViewControllerItem> menuViewControllerItemForIndex(MenuViewController& menu,
                                                                                         long index) = 0;
    // After the menu has gone: the enabled item chosen.
    virtual void menuViewControllerDismissedWithItemAtIndex(long index) = 0;
};

// The app's modal menu: rows slide up from the bottom edge over a dimmed
// copy of the screen (0.3 s spring in, 0.2 s out), an optional "Cancel" row
// last. A chosen item is reported only after the menu has gone; Cancel and
// taps on the dim are never reported. A menu without a data source counts
// as having no items. Main thread; make with std::make_shared.
class MenuViewController : public platform::ui::ViewController,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate,
                           public platform::ui::TransitioningDelegate,
                           public platform::ui::AnimatedTransitioning {
public:
    enum class ShowCancel { No, Yes };

    static constexpr double maximumWidth = 768;
    static constexpr double presentDuration = 0.3;
    static constexpr double dismissDuration = 0.2;

    explicit MenuViewController(ShowCancel showCancel);
    // Call once the menu is held by a shared pointer (the transitioning
    // delegate is the menu itself).
    void setUpPresentation();

    platform::ui::ViewController* presenting() const { return presenting_.lock().get(); }
    std::shared_ptr<platform::ui::ViewController> presentingController() const { return presenting_.lock(); }
    void setPresenting(std::weak_ptr<platform::ui::ViewController> presenting) { presenting_ = std::move(presenting); }
    double cellHeight() const { return cellHeight_; }
    void setCellHeight(double height) { cellHeight_ = height; }
    const std::shared_ptr<platform::ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>>& tableViewConstraints() { return tableViewConstraints_; }
    bool animationIsPresenting() const { return animationIsPresenting_; }
    std::weak_ptr<MenuViewControllerDataSource> dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<MenuViewControllerDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    bool showCancel() const { return showCancel_; }

    void reloadData();
    void backgroundPressed();
    // Items plus the Cancel row.
    long rowCount();

    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    virtual std::shared_ptr<platform::ui::layout::Constraint> fitTableViewHeight();
    virtual void hideTableViewLayout();
    virtual void showTableViewLayout();

    // Table.
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& path) override;
    std::optional<double> heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& path) override {
        return cellHeight_;
    }
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& path) override;

    // Transition.
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForPresented(
        platform::ui::ViewController& presented, platform::ui::ViewController& presenting,
        platform::ui::ViewController& source) override;
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForDismissed(
        platform::ui::ViewController& dismissed) override;
    double transitionDuration(const platform::ui::TransitionContext* context) override;
    void animateTransition(platform::ui::TransitionContext& context) override;

protected:
    std::shared_ptr<MenuViewController> self() {
        return std::static_pointer_cast<MenuViewController>(ViewController::shared_from_this());
    }
    long numberOfItems();
    // The height rule with the share of the view's height the rows may take.
    std::shared_ptr<platform::ui::layout::Constraint> fitTableViewHeight(double share);
    void replaceTableViewConstraints(std::vector<std::shared_ptr<platform::ui::layout::Constraint>> constraints);

private:
    std::weak_ptr<platform::ui::ViewController> presenting_;
    double cellHeight_ = 51;
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<platform::ui::TableView> tableView_;
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> tableViewConstraints_;
    bool animationIsPresenting_ = false;
    std::weak_ptr<MenuViewControllerDataSource> dataSource_;
    bool showCancel_;
};

} // namespace quoravel::views
