/*
 * Supplies the rows of a three-row menu and turns the chosen row into a call on the player-menu
 * delegate. The menu is its own data source: `create` registers it, and the base menu then asks
 * for rows by index. The dismissal handler reads the same indices, so the two switches and the row
 * count in the header must change together.
 */
#include "player/PlayerMenuViewController.h"

#include "client/AppProperties.h"
#include "platform/ui/Image.h"
#include "records/Setwave.h"
#include "records/User.h"

namespace quoravel::player {

using namespace platform::ui;
using views::MenuViewControllerItem;

std::shared_ptr<PlayerMenuViewController> PlayerMenuViewController::create(std::shared_ptr<Setwave> setwave) {
    auto menu = std::make_shared<PlayerMenuViewController>(std::move(setwave));
    menu->setUpPresentation();
    // Registering needs a `shared_ptr` to the finished object, which does not exist inside the
    // constructor, so this belongs in `create`.
    menu->setDataSource(std::static_pointer_cast<PlayerMenuViewController>(menu));
    return menu;
}

PlayerMenuViewController::PlayerMenuViewController(std::shared_ptr<Setwave> setwave)
    : ButtonMenuViewController(ShowCancel::No), setwave_(std::move(setwave)) {}

std::shared_ptr<const MenuViewControllerItem>
PlayerMenuViewController::menuViewControllerItemForIndex(views::MenuViewController&, long index) {
    auto icon = [](const char* name) {
        // A missing image gives a row without an icon instead of a null dereference.
        auto image = Image::named(name);
        return image ? image->withRenderingMode(Image::RenderingMode::AlwaysTemplate) : nullptr;
    };
    using Enabled = MenuViewControllerItem::Enabled;
    switch (index) {
    case 0: return std::make_shared<MenuViewControllerItem>(icon("Icon Share"), "Share", Enabled::Yes, "player_menu_share");
    case 1:
        return std::make_shared<MenuViewControllerItem>(icon("Icon User"), "View Profile", Enabled::Yes,
                                                        "player_menu_profile");
    case 2:
        // A null setwave also lands on the disabled row below. That row keeps index 2, so the
        // count of three holds either way.
        if (setwave_ && !setwave_->sections().empty() && !AppProperties::applySoundExchangeRestrictions())
            return std::make_shared<MenuViewControllerItem>(icon("Icon Tracklist"), "View Tracklist", Enabled::Yes,
                                                            "player_menu_tracklist");
        return std::make_shared<MenuViewControllerItem>(icon("Icon Tracklist"), "Tracklist Not Available",
                                                        Enabled::No, "player_menu_no_tracklist");
    // An index outside 0 to 2 gets an empty disabled row, so the caller receives an item and not
    // null.
    default: return std::make_shared<MenuViewControllerItem>(nullptr, "", Enabled::No, "");
    }
}

void PlayerMenuViewController::menuViewControllerDismissedWithItemAtIndex(long index) {
    // The local copy keeps the delegate alive through the call, even if the delegate replaces
    // itself on this menu meanwhile. Without a setwave no choice is passed on, Share included.
    auto delegate = playerMenuDelegate_;
    if (!delegate || !setwave_)
        return;
    switch (index) {
    case 0: delegate->playerMenuViewControllerShareSelected(*this); break;
    case 1:
        // The uploader's key serves as the profile path, so a setwave without an uploader passes
        // nothing on.
        if (setwave_->user())
            delegate->playerMenuViewControllerSelectedViewProfileWithPath(*this, setwave_->user()->key());
        break;
    case 2:
        if (!setwave_->sections().empty())
            delegate->playerMenuViewControllerViewTracklistSelected(*this);
        break;
    default: break;
    }
}

} // namespace quoravel::player
