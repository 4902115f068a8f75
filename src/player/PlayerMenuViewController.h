#pragma once

#include "views/ButtonMenuViewController.h"

#include <memory>
#include <string>

namespace quoravel {
class Setwave;
}

namespace quoravel::player {

class PlayerMenuViewController;

class PlayerMenuViewControllerDelegate {
public:
    virtual ~PlayerMenuViewControllerDelegate() = default;
    virtual void playerMenuViewControllerShareSelected(PlayerMenuViewController& menu) = 0;
    virtual void playerMenuViewControllerSelectedViewProfileWithPath(PlayerMenuViewController& menu,
                                                                     const std::string& path) = 0;
    virtual void playerMenuViewControllerViewTracklistSelected(PlayerMenuViewController& menu) = 0;
};

// The full player's more-menu for the setwave on screen: Share, View
// Profile and the tracklist row, which is disabled when the setwave has no
// sections or the app-wide rights switch is on. It opens from the full
// player's menu button (the button menu's delegate places the close button
// over it) and passes the choice to its player-menu delegate, held strongly
// while the menu lives. Main thread only; made with `create`.
class PlayerMenuViewController : public views::ButtonMenuViewController,
                                 public views::MenuViewControllerDataSource {
public:
    static std::shared_ptr<PlayerMenuViewController> create(std::shared_ptr<Setwave> setwave);
    explicit PlayerMenuViewController(std::shared_ptr<Setwave> setwave);

    const std::shared_ptr<Setwave>& setwave() const { return setwave_; }
    const std::shared_ptr<PlayerMenuViewControllerDelegate>& playerMenuDelegate() const { return playerMenuDelegate_; }
    void setPlayerMenuDelegate(std::shared_ptr<PlayerMenuViewControllerDelegate> delegate) {
        playerMenuDelegate_ = std::move(delegate);
    }

    long menuViewControllerNumberOfItems(views::MenuViewController& menu) override { return 3; }
    std::shared_ptr<const views::MenuViewControllerItem> menuViewControllerItemForIndex(views::MenuViewController& menu,
                                                                                      long index) override;
    void menuViewControllerDismissedWithItemAtIndex(long index) override;

private:
    std::shared_ptr<PlayerMenuViewControllerDelegate> playerMenuDelegate_;
    std::shared_ptr<Setwave> setwave_;
};

} // namespace quoravel::player
