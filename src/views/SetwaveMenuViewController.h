#pragma once

#include "records/SetwaveMenuItem.h"
#include "views/MenuViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace quoravel {
class SetwavePlayer;
}

namespace quoravel::views {

// The menu of one setwave that a page opens: its actions in the page's
// order (share, add to the play queue, add to or remove from listen later)
// and "Cancel". Each action confirms itself with a toast once the menu has
// gone. Listen later tells the service and announces the change at once
// (a SetwaveUpdate on the default centre); should the service refuse, the
// toast is hidden and the reverse change is announced, so pages flip back.
// Main thread; make with `make`.
class SetwaveMenuViewController : public MenuViewController, public MenuViewControllerDataSource {
public:
    // Unknown items are dropped; the rest keep their order. The menu is its
    // own data source and transitioning delegate.
    static std::shared_ptr<SetwaveMenuViewController> make(std::string key, const std::vector<SetwaveMenuItem>& items,
                                                           bool isListenLater,
                                                           std::shared_ptr<SetwavePlayer> setwavePlayer);

    // Use `make`: the menu must be held by a shared pointer before it is wired.
    SetwaveMenuViewController(std::string key, const std::vector<SetwaveMenuItem>& items, bool isListenLater,
                              std::shared_ptr<SetwavePlayer> setwavePlayer);

    const std::string& key() const { return key_; }
    const std::vector<SetwaveMenuItem>& menuItems() const { return menuItems_; }
    bool isListenLater() const { return isListenLater_; }
    const std::shared_ptr<SetwavePlayer>& setwavePlayer() const { return setwavePlayer_; }

    long menuViewControllerNumberOfItems(MenuViewController& menu) override;
    std::shared_ptr<const MenuViewControllerItem> menuViewControllerItemForIndex(MenuViewController& menu,
                                                                                 long index) override;
    void menuViewControllerDismissedWithItemAtIndex(long index) override;

private:
    void addToQueue(const SetwaveMenuItem::AddToQueue& item);
    void toggleListenLater();
    void share();

    std::string key_;
    std::vector<SetwaveMenuItem> menuItems_;
    bool isListenLater_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
};

} // namespace quoravel::views
