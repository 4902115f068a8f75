/*
 * Follows the menu from opening to the effect of a tapped row. A test presents it with open(),
 * taps a row by its identifier through the driver, and lets settle() run the dismissal to its end,
 * because queueing and sharing take effect only once the menu has gone. Outcomes are read from the
 * play queue, the toast on the window, the recorded SetwaveUpdate notifications and the requests
 * that reached the loopback server. The player and queue are real objects over a scripted media
 * engine and a transport that does nothing.
 */
#include "client/ClientFixture.h"
#include "logging/LoggerTestSupport.h"
#include "playback/AudioPlayer.h"
#include "playback/QueueSyncTransport.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "platform/ui/controllers/Application.h"
#include "records/SetwaveUpdate.h"
#include "support/ui/UiDriver.h"
#include "views/FeedbackView.h"
#include "views/MenuTableViewCell.h"
#include "views/SetwaveMenuViewController.h"

#include <gtest/gtest.h>

namespace quoravel::views {
namespace {

using namespace platform::ui;
using json = nlohmann::json;

// Drops each call without ever using its Reply, so what the queue holds comes from the test's own
// actions and not from a sync.
class QuietQueueTransport : public QueueSyncTransport {
public:
    void execute(Method, const std::string&, const std::map<std::string, std::string>&, std::optional<json>,
                 Reply) override {}
};

// The menu over a key window, the player controller over a stepped media
// engine, and the service's hosts pointed at a loopback HTTPS server.
class SetwaveMenuTest : public test::ServiceFixtureBase<test::LoggerFixture> {
protected:
    static constexpr const char* key = "/dj-one/night-set/";

    // Screen and Application are shared by the whole process, so they are reset before the window
    // is made. The driver comes after the window it works on.
    SetwaveMenuTest() {
        Screen::resetMain();
        Application::resetShared();
        window = Window::create({0, 0, 375, 667});
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        driver = std::make_unique<test::ui::UiDriver>(window, loop());
        // Copies each update into announced in order of arrival. A notification whose object is
        // not a SetwaveUpdate is skipped.
        updates = platform::NotificationCenter::defaultCenter().addObserver(
            SetwaveUpdate::notificationName, nullptr, [this](const platform::Notification& note) {
                if (auto* update = dynamic_cast<const SetwaveUpdate*>(note.object))
                    announced.push_back({update->key(), update->active(), update->action()});
            });
    }
    // Takes things down in the reverse order of the constructor: driver, root and window go before
    // the shared application and screen are reset.
    ~SetwaveMenuTest() override {
        driver.reset();
        root.reset();
        window.reset();
        Application::resetShared();
        Screen::resetMain();
    }

    // Carries the id, the stream address and the situation, but no setwave key. The key of the
    // queued entry comes from the menu that the item is shown in.
    static SetwaveMenuItem queueItem(const std::string& id) {
        return SetwaveMenuItem(SetwaveMenuItem::AddToQueue{
            id, StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/" + id + ".m4a")),
            json{{"from", "profile"}}, SeekRestriction::None});
    }

    // listenLater says whether the setwave is already on the list, which decides if that row adds
    // or removes. Half a second of run-loop time lets the animated presentation finish before a
    // test taps.
    std::shared_ptr<SetwaveMenuViewController> open(const std::vector<SetwaveMenuItem>& items, bool listenLater) {
        auto menu = SetwaveMenuViewController::make(key, items, listenLater, player);
        root->present(menu, Animated::Yes);
        settle(0.5);
        return menu;
    }
    // Time moves first, then the loop is drained twice so that work queued by the first round gets
    // its turn too. Layout comes last, so frames and rows are current when the test reads them.
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
        window->layoutIfNeeded();
    }
    // A row without a MenuTableViewCell adds no text, so the list comes out shorter and the
    // comparison in the test fails.
    std::vector<std::string> rowTexts(SetwaveMenuViewController& menu) {
        std::vector<std::string> texts;
        for (long row = 0; row < menu.rowCount(); ++row)
            if (auto cell = std::dynamic_pointer_cast<MenuTableViewCell>(
                    menu.tableView()->cellForRow(IndexPath{0, row})))
                texts.push_back(cell->textLabel()->text());
        return texts;
    }
    // A toast counts as shown only while it sits on this window and is not hidden. One that still
    // exists but has left the window gives false, as does one with another identifier or text.
    bool toastShown(const std::string& identifier, const std::string& text) {
        auto toast = FeedbackView::currentFeedbackView();
        return toast && toast->superview() == window.get() && !toast->isHidden() &&
               toast->titleLabel()->accessibilityIdentifier() == identifier && toast->titleLabel()->text() == text;
    }

    // Holds copies of the update's fields, so they can be compared after the notification has been
    // delivered.
    struct Announced {
        std::string key;
        bool active;
        SetwaveUpdate::Action action;
        friend bool operator==(const Announced&, const Announced&) = default;
    };

    // The members from here to player build on one another: the engine goes into the local player,
    // that into the messenger, and the messenger with the queue into the SetwavePlayer. Members
    // are initialised in declaration order, so this order has to stay.
    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(std::make_shared<QuietQueueTransport>());
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(facade, queue, nullptr, nullptr);

    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root;
    std::unique_ptr<test::ui::UiDriver> driver;
    std::vector<Announced> announced;
    // Declared after announced and so destroyed before it, since the observer's callback writes
    // into that vector.
    platform::ObserverToken updates;
};

TEST_F(SetwaveMenuTest, rows_followThePageOrder_dropUnknown_cancelLast) {
    // Four items give three rows, as the unknown one is dropped, and the menu adds Cancel itself.
    auto menu = open({SetwaveMenuItem(SetwaveMenuItem::Share{}), SetwaveMenuItem(SetwaveMenuItem::Unknown{}),
                      SetwaveMenuItem(SetwaveMenuItem::ListenLater{}), queueItem("77")},
                     false);
    EXPECT_EQ(rowTexts(*menu), (std::vector<std::string>{"Share", "Add to Listen Later", "Add to Play Queue", "Cancel"}));
    for (const char* id : {"more_share", "listen_later", "more_add_to_queue", "menu_close"}) {
        auto cell = driver->find<MenuTableViewCell>(id);
        ASSERT_TRUE(cell) << id;
        EXPECT_TRUE(cell->imageView()->image() && cell->imageView()->image()->isTemplate()) << id;
    }
    EXPECT_TRUE(driver->find("queue_Add_to_Listen_Later_button"));
    // The menu has to leave before the same root can present the next one.
    menu->dismiss(Animated::No);
    settle(0.1);

    auto onList = open({SetwaveMenuItem(SetwaveMenuItem::ListenLater{})}, true);
    EXPECT_EQ(rowTexts(*onList), (std::vector<std::string>{"Remove from Listen Later", "Cancel"}));
    onList->dismiss(Animated::No);
    settle(0.1);

    // Even with no items there is a Cancel row, so the user can still leave the menu.
    auto empty = open({}, false);
    EXPECT_EQ(rowTexts(*empty), (std::vector<std::string>{"Cancel"}));
    EXPECT_TRUE(driver->tap("menu_close"));
    settle(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(announced.empty());
}

TEST_F(SetwaveMenuTest, addToQueue_afterTheMenuHasGone_appendsWithoutChangingWhatPlays) {
    // Something already plays: the new entry goes last and playing stays put.
    player->queueSetwave(SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/1.m4a")),
                                               "1", "/dj-one/first/"));
    drain();
    // Kept to compare by pointer at the end: the very same entry must still be current, not just
    // an equal one.
    auto current = queue->currentItem();
    ASSERT_TRUE(current);

    open({queueItem("77")}, false);
    ASSERT_TRUE(driver->tap("more_add_to_queue"));
    drain();
    EXPECT_EQ(queue->list.size(), 1u); // not before the dismissal has ended
    settle(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    ASSERT_EQ(queue->list.size(), 2u);
    const auto& added = queue->list.back();
    EXPECT_EQ(added->setwaveId, "77");
    // The key is the menu's, while the id and situation are the item's. Name and promoted stay
    // unset because the item has neither.
    EXPECT_EQ(added->setwaveKey, key);
    EXPECT_EQ(added->situation, (SetwaveListItem::Situation{{"from", "profile"}}));
    EXPECT_FALSE(added->setwaveName);
    EXPECT_FALSE(added->promoted);
    EXPECT_EQ(queue->currentItem(), current);
    EXPECT_TRUE(toastShown("feedback_added_to_queue", "Added To Queue"));
    // Queueing posts no SetwaveUpdate; the toast is the only notice of it.
    EXPECT_TRUE(announced.empty());
}

TEST_F(SetwaveMenuTest, addToQueue_intoAnEmptyQueue_startsPlaying) {
    open({queueItem("77")}, false);
    ASSERT_TRUE(driver->tap("more_add_to_queue"));
    settle(0.5);
    ASSERT_EQ(queue->list.size(), 1u);
    // With nothing current beforehand, the added entry becomes the current one, unlike in the test
    // above.
    EXPECT_EQ(queue->currentItem(), queue->list.front());
    EXPECT_EQ(queue->currentItem()->setwaveId, "77");
}

TEST_F(SetwaveMenuTest, addToQueue_withoutStreamInfoOrSituation_joinsTheQueue_andNothingPlays) {
    // A page may leave both out; the entry still joins the queue, and the
    // player stops on it as on any entry it has no stream for.
    SetwaveMenuItem bare = SetwaveMenuItem::fromName("add_to_queue", {"78", std::nullopt, std::nullopt, SeekRestriction::None});
    open({bare}, false);
    ASSERT_TRUE(driver->tap("more_add_to_queue"));
    settle(0.5);
    ASSERT_EQ(queue->list.size(), 1u);
    const auto& added = queue->list.front();
    EXPECT_EQ(added->setwaveId, "78");
    EXPECT_EQ(added->setwaveKey, key);
    EXPECT_FALSE(added->streamInfo());
    // A situation left out turns into an empty map.
    EXPECT_TRUE(added->situation.empty());
    // The entry is in the list, but the engine was given no item to play.
    EXPECT_EQ(facade->state(), AudioState::Empty);
    EXPECT_EQ(media->currentItem(), nullptr);
    EXPECT_TRUE(toastShown("feedback_added_to_queue", "Added To Queue"));
}

TEST_F(SetwaveMenuTest, listenLater_toastsAndAnnouncesAtOnce_rollsBackOnlyWhenTheServiceRefuses) {
    const std::string path = std::string(key) + "listen-later/";
    // One round trip. announced lists the expected active flags in order: the first is sent on the
    // tap, and a second, its opposite, only when the service refuses.
    struct Case {
        bool onList;
        int status;
        const char* method;
        const char* toast;
        std::vector<bool> announced;
        bool toastStays;
    };
    // For example, a setwave not on the list and a 500 give a POST, true at the tap, then false
    // after the refusal, and the toast is taken away. With 200 the single true stands and the
    // toast stays.
    const Case cases[] = {
        {false, 200, "POST", "Added to Listen Later", {true}, true},
        {true, 200, "DELETE", "Removed from Listen Later", {false}, true},
        {false, 500, "POST", "Added to Listen Later", {true, false}, false},
        {true, 404, "DELETE", "Removed from Listen Later", {false, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        announced.clear();
        // The server is shared by all the cases, so a new request is recognised by the count going
        // up.
        const std::size_t before = server.requestCount();
        server.route(c.method, path, jsonRoute(json::object(), c.status));
        {
            auto menu = open({SetwaveMenuItem(SetwaveMenuItem::ListenLater{})}, c.onList);
            ASSERT_TRUE(driver->tap("listen_later"));
            settle(0.5);
            EXPECT_EQ(root->presentedViewController(), nullptr);
        } // nothing but the call itself holds the client now
        // Shown and announced before the service has answered.
        ASSERT_FALSE(announced.empty());
        EXPECT_EQ(announced.front(), (Announced{key, c.announced.front(), SetwaveUpdate::Action::ListenLater}));
        EXPECT_TRUE(toastShown("added_to_listen_later", c.toast));

        ASSERT_TRUE(waitUntil([&] { return server.requestCount() > before; }));
        if (c.toastStays) // give a wrong rollback the time to land
            loop().runUntil([] { return false; }, std::chrono::milliseconds(300));
        else
            ASSERT_TRUE(waitUntil([&] { return announced.size() == c.announced.size(); }));
        auto request = server.lastRequest(path);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, c.method);
        // The method and the path say everything; nothing is sent in the body or the query.
        EXPECT_TRUE(request->body.empty());
        EXPECT_TRUE(request->query.empty());
        std::vector<bool> actives;
        for (const auto& a : announced)
            actives.push_back(a.active);
        EXPECT_EQ(actives, c.announced);
        EXPECT_EQ(toastShown("added_to_listen_later", c.toast), c.toastStays);
        // Moves time on, so that the next case does not start under a toast left by this one.
        settle(3.1);
    }
}

TEST_F(SetwaveMenuTest, listenLaterRefused_leavesALaterToastAlone) {
    const std::string path = std::string(key) + "listen-later/";
    test::LoopbackRoute slow = jsonRoute(json::object(), 503);
    // Holds the refusal back long enough for another toast to take the place of the first.
    slow.delay = std::chrono::milliseconds(200);
    server.route("POST", path, slow);
    open({SetwaveMenuItem(SetwaveMenuItem::ListenLater{})}, false);
    ASSERT_TRUE(driver->tap("listen_later"));
    settle(0.5);
    FeedbackView::display("Added To Queue", Image::named("Feedback Queue"), "feedback_added_to_queue");
    ASSERT_TRUE(waitUntil([&] { return announced.size() == 2; }));
    // The rollback is still announced; it just must not hide a toast that belongs to something
    // else.
    EXPECT_FALSE(announced.back().active);
    EXPECT_TRUE(toastShown("feedback_added_to_queue", "Added To Queue"));
}

TEST_F(SetwaveMenuTest, share_presentsTheSheetWithTheWebAddressFromTheOpeningScreen) {
    open({SetwaveMenuItem(SetwaveMenuItem::Share{})}, false);
    ASSERT_TRUE(driver->tap("more_share"));
    settle(0.1);
    // The menu is still leaving: nothing shown yet.
    EXPECT_EQ(dynamic_cast<ActivityViewController*>(root->presentedViewController()), nullptr);
    settle(1);
    auto* sheet = dynamic_cast<ActivityViewController*>(root->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    // The key begins with a slash, so it follows the host directly to make the address.
    EXPECT_EQ(sheet->activityItems(),
              (std::vector<ActivityItem>{ActivityItem::url(*platform::Url::parse("https://" + host() + key))}));
    EXPECT_TRUE(announced.empty());
}

TEST_F(SetwaveMenuTest, share_withoutAnOpeningScreen_showsNothing) {
    auto menu = SetwaveMenuViewController::make(key, {SetwaveMenuItem(SetwaveMenuItem::Share{})}, false, player);
    // This menu was never presented, so the end of its dismissal is called by hand. Index 0 is the
    // Share row, and there is no screen to show a sheet from.
    menu->menuViewControllerDismissedWithItemAtIndex(0);
    menu->menuViewControllerDismissedWithItemAtIndex(5); // out of range: ignored
    settle(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Either no toast at all or one that is off any window passes.
    EXPECT_EQ(FeedbackView::currentFeedbackView() ? FeedbackView::currentFeedbackView()->superview() : nullptr,
              nullptr);
}

} // namespace
} // namespace quoravel::views
