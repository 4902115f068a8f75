#pragma once

#include "platform/ui/ImageView.h"
#include "views/MenuViewController.h"

#include <memory>

namespace quoravel::queue {

class QueueMenuViewController;

// Told that the listener chose "Clear Queue", after the menu has gone.
// Main thread.
class QueueMenuViewControllerDelegate {
public:
    virtual ~QueueMenuViewControllerDelegate() = default;
    virtual void queueMenuViewControllerDismissedWithClearQueue(QueueMenuViewController& menu) = 0;
};

// The queue screen's menu: the shared popup menu with one entry, "Clear
// Queue", and Cancel. Its table unrolls downwards from just under the queue
// screen's top bar, and a copy of the settings icon sits where the screen's
// settings button is, turned by 45 degrees while the menu is open. It
// changes nothing itself. Make with `make`; main thread only.
class QueueMenuViewController : public views::MenuViewController, public views::MenuViewControllerDataSource {
public:
    static constexpr double tableWidthLimit = 414;
    static constexpr double iconTurnDuration = 0.2;

    struct Passkey {};
    explicit QueueMenuViewController(Passkey);
    static std::shared_ptr<QueueMenuViewController> make();

    std::weak_ptr<QueueMenuViewControllerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<QueueMenuViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<platform::ui::ImageView>& settingsButton() const { return settingsButton_; }
    const std::shared_ptr<platform::ui::View>& tableClip() const { return tableClip_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews();
    void viewWillTransitionToSize(platform::ui::Size size, platform::ui::TransitionCoordinator& coordinator) override;

    void showTableViewLayout() override;
    void hideTableViewLayout() override;

    long menuViewControllerNumberOfItems(views::MenuViewController& menu) override { return 1; }
    std::shared_ptr<const views::MenuViewControllerItem> menuViewControllerItemForIndex(views::MenuViewController& menu,
                                                                                       long index) override;
    void menuViewControllerDismissedWithItemAtIndex(long index) override;

private:
    std::shared_ptr<QueueMenuViewController> queueSelf() {
        return std::static_pointer_cast<QueueMenuViewController>(ViewController::shared_from_this());
    }
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> placement();
    // The table's height for its rows: all of them when they fit in 0.6 of
    // the view's height (scrolling off), else that share (scrolling on).
    double tableViewHeight();
    static double topInset();

    std::weak_ptr<QueueMenuViewControllerDelegate> delegate_;
    std::shared_ptr<platform::ui::ImageView> settingsButton_;
    std::shared_ptr<platform::ui::layout::Constraint> settingsButtonTopConstraint_;
    // The table's clip: it unrolls and rolls up while the table keeps its
    // height, so no row leaves the table in the middle of a layout pass.
    std::shared_ptr<platform::ui::View> tableClip_;
    std::shared_ptr<platform::ui::layout::Constraint> tableHeightConstraint_;
};

} // namespace quoravel::queue
