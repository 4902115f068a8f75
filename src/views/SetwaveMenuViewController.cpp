/*
 * Keeps one filtered list of actions and uses it twice: to build a row for an index, and to run
 * the action when the menu is dismissed with that index. Because both sides read the same vector,
 * a row's index still means the same item when the choice comes back. The queue action hands an
 * entry to the player, sharing opens a sheet on the controller that presented the menu, and listen
 * later sends a request and posts a notification without waiting for the answer. The listen-later
 * state is fixed at construction; a toggle reports the new state to others but does not store it
 * here.
 */
#include "views/SetwaveMenuViewController.h"

#include "client/QuoravelURL.h"
#include "client/Request.h"
#include "client/RestClient.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "records/SetwaveUpdate.h"
#include "views/FeedbackView.h"

namespace quoravel::views {

using namespace platform::ui;

namespace {

// Template rendering draws the image's shape in the tint colour and ignores its own colours. A
// missing image gives null, and the row is then built with a null icon.
std::shared_ptr<const Image> templateIcon(const std::string& name) {
    auto image = Image::named(name);
    return image ? image->withRenderingMode(Image::RenderingMode::AlwaysTemplate) : nullptr;
}

void announceListenLater(const std::string& key, bool active) {
    platform::NotificationCenter::defaultCenter().post(
        SetwaveUpdate::notificationName, std::make_shared<SetwaveUpdate>(key, active, SetwaveUpdate::Action::ListenLater));
}

} // namespace

// The data source is the menu's own shared pointer, which does not exist while the constructor
// runs, so the wiring happens here. A menu built through the constructor alone skips both calls.
std::shared_ptr<SetwaveMenuViewController> SetwaveMenuViewController::make(std::string key,
                                                                           const std::vector<SetwaveMenuItem>& items,
                                                                           bool isListenLater,
                                                                           std::shared_ptr<SetwavePlayer> setwavePlayer) {
    auto menu = std::make_shared<SetwaveMenuViewController>(std::move(key), items, isListenLater,
                                                            std::move(setwavePlayer));
    menu->setUpPresentation();
    menu->setDataSource(menu);
    return menu;
}

SetwaveMenuViewController::SetwaveMenuViewController(std::string key, const std::vector<SetwaveMenuItem>& items,
                                                     bool isListenLater, std::shared_ptr<SetwavePlayer> setwavePlayer)
    : MenuViewController(ShowCancel::Yes), key_(std::move(key)), isListenLater_(isListenLater),
      setwavePlayer_(std::move(setwavePlayer)) {
    // Dropping items here, not while rows are built, keeps the indexes dense: share, unknown,
    // listen later become rows 0 and 1, and the count agrees with them.
    for (const auto& item : items)
        if (!item.isUnknown())
            menuItems_.push_back(item);
}

long SetwaveMenuViewController::menuViewControllerNumberOfItems(MenuViewController&) {
    return static_cast<long>(menuItems_.size());
}

std::shared_ptr<const MenuViewControllerItem>
SetwaveMenuViewController::menuViewControllerItemForIndex(MenuViewController&, long index) {
    // Checked while still signed: a negative index cast to std::size_t would become a huge
    // position.
    if (index < 0 || index >= static_cast<long>(menuItems_.size()))
        return nullptr;
    const auto& item = menuItems_[static_cast<std::size_t>(index)];
    using Enabled = MenuViewControllerItem::Enabled;
    if (item.addToQueue())
        return std::make_shared<MenuViewControllerItem>(templateIcon("Icon Play Queue"), "Add to Play Queue",
                                                        Enabled::Yes, "more_add_to_queue");
    if (item.isListenLater())
        return std::make_shared<MenuViewControllerToggleItem>(templateIcon("Icon Listen Later"), "Add to Listen Later",
                                                              "Remove from Listen Later", Enabled::Yes,
                                                              "listen_later", isListenLater_);
    if (item.isShare())
        return std::make_shared<MenuViewControllerItem>(templateIcon("Icon Share"), "Share", Enabled::Yes,
                                                        "more_share");
    return nullptr;
}

void SetwaveMenuViewController::menuViewControllerDismissedWithItemAtIndex(long index) {
    // An index that stands for no item ends here without an action.
    if (index < 0 || index >= static_cast<long>(menuItems_.size()))
        return;
    // A copy: the action may drop the last hold on this menu.
    const SetwaveMenuItem item = menuItems_[static_cast<std::size_t>(index)];
    // The pointer leads into the local copy, so it stays valid for the whole action even if the
    // menu's own list goes away.
    if (const auto* queued = item.addToQueue())
        addToQueue(*queued);
    else if (item.isListenLater())
        toggleListenLater();
    else if (item.isShare())
        share();
}

void SetwaveMenuViewController::addToQueue(const SetwaveMenuItem::AddToQueue& item) {
    SetwaveListItem::Situation situation;
    // Only a JSON object is converted. Anything else, such as null, leaves the default-constructed
    // situation.
    if (item.situation.is_object())
        situation = item.situation.get<SetwaveListItem::Situation>();
    auto entry = std::make_shared<SetwaveListItem>(item.streamInfo, item.setwaveId, key_, std::move(situation),
                                                   item.seekRestriction, std::nullopt, std::nullopt, std::nullopt,
                                                   false);
    if (setwavePlayer_)
        setwavePlayer_->queueSetwave(std::move(entry));
    FeedbackView::display("Added To Queue", Image::named("Feedback Queue"), "feedback_added_to_queue");
}

void SetwaveMenuViewController::toggleListenLater() {
    // The old state decides everything below. With false, the toast says "Added", the request is a
    // POST, true is announced, and a rollback announces false; with true, each of these is
    // reversed.
    const bool was = isListenLater_;
    FeedbackView::display(was ? "Removed from Listen Later" : "Added to Listen Later",
                          Image::named("Feedback Listen Later"), "added_to_listen_later");
    // Remembers which toast belongs to this action, so the rollback can recognise it later. The
    // weak hold does not keep a finished toast alive.
    std::weak_ptr<FeedbackView> toast = FeedbackView::currentFeedbackView();

    // No separator is inserted, so the key has to bring its own trailing slash: "/a/" gives
    // "/a/listen-later/".
    const QuoravelURL url(key_ + "listen-later/", QuoravelURL::Endpoint::api);
    const Request request = was ? Request::DELETE(url) : Request::POST(url, std::nullopt);
    auto client = std::make_shared<RestClient>();
    // Only a refusal rolls back. A 2xx whose body is not JSON still made the
    // change on the service.
    auto rollBack = [key = key_, was, toast](const platform::Error& error, const std::optional<nlohmann::json>&) {
        if (error.domain == RestClient::errorDomain && error.code == RestClient::notJson)
            return;
        // Hide the toast only while it is still the one on screen; a later
        // action's toast stays.
        if (auto shown = toast.lock(); shown && shown == FeedbackView::currentFeedbackView())
            FeedbackView::killCurrentFeedbackView();
        // Works on the captured key and old state, not on members, so it can still run after the
        // menu has been destroyed.
        announceListenLater(key, was);
    };
    auto operation = client->executeRequest(request, false, {}, std::move(rollBack));
    // The client keeps its call alive only while it lives itself: hold it
    // until the call has ended. The finish handlers are dropped once run,
    // which lets the client go.
    if (operation)
        operation->addFinishHandler([client] {});
    announceListenLater(key_, !was);
}

void SetwaveMenuViewController::share() {
    // The sheet goes on the controller beneath, since the menu itself is being dismissed when this
    // runs.
    auto presenting = presentingController();
    if (!presenting)
        return;
    const QuoravelURL url(key_, QuoravelURL::Endpoint::web);
    // A key that forms no URL opens no sheet; the pointer is dereferenced just below.
    if (!url.nsurl())
        return;
    auto sheet = ActivityViewController::create({ActivityItem::url(*url.nsurl())});
    presenting->present(sheet, Animated::Yes);
}

} // namespace quoravel::views
