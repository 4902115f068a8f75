/*
 * Taps buttons on a scripted page and checks what the native player, the loopback service and the
 * page itself end up with. The fixture sets up routes, player and handlers; each test then builds
 * a host page, makes it the window's root, waits for its content and starts tapping. A tap's
 * effect crosses the script runtime and the main loop, so results are awaited with waitUntil
 * instead of being read at once. Where nothing may happen, a round trip through the page comes
 * before the check.
 */
#include "BridgeTestSupport.h"
#include "client/ClientFixture.h"

#include "bridge/ReactHandlerRegistrar.h"
#include "bridge/ReactViewController.h"
#include "client/APICache.h"
#include "client/AppProperties.h"
#include "client/RestLogUploader.h"
#include "client/SetwaveFetcher.h"
#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "logging/ReportingLogger.h"
#include "playback/AudioPlayer.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/RestQueueSyncTransport.h"
#include "playback/SetwaveList.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/Preferences.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/script/ScriptRootView.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ViewController.h"
#include "records/Setwave.h"
#include "records/RecordSamples.h"
#include "records/StreamInfo.h"
#include "records/StreamScrambleKey.h"
#include "support/GeneratedAudio.h"
#include "support/ui/UiDriver.h"
#include "views/FeedbackView.h"
#include "views/SetwaveMenuViewController.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace std::chrono_literals;

namespace quoravel::test {
namespace {

using bridge::ReactViewController;

// The road of a play request from a page, everything real: the test bundle
// in the script runtime, the bridge, the handlers, the queue synchronised
// with the loopback service, the local player on libmpv (null audio output)
// playing generated audio from a loopback server, listen reporting, and the
// player's state travelling back to the page.
class BridgeRoadTest : public ServiceFixture {
protected:
    // The routes are in place before anything that could send a request is built. The playback
    // objects then follow their dependencies: media player, logger, local player, queue, fetcher
    // and the player over them, with the registrar last because it takes the player and the
    // factories.
    BridgeRoadTest() {
        AppProperties::setCurrentAccessToken("road-token");
        if (!StreamScrambleKey::install(testScrambleKey))
            ADD_FAILURE() << "test scramble key refused";
        // Shared with the route's lambda, which goes on answering after this constructor returns.
        // The increment comes before the value is used, so the first update is answered with 101,
        // the next with 102, all above the 0 that the queue route reports.
        auto stamp = std::make_shared<std::atomic<int>>(100);
        server.route("POST", "/player/queue/update/",
                     [stamp](const RecordedRequest&) { return jsonRoute({{"last_modified", ++*stamp}}); });
        server.route("GET", "/player/next/", jsonRoute({{"up_next", false}}));
        // The listener's queue at the service is empty: the first change is
        // sent once it has been read.
        server.route("GET", "/player/queue/", jsonRoute({{"current_index", 0}, {"last_modified", 0}, {"items", json::array()}}));
        server.route("POST", "/device/log/", jsonRoute(json::object()));
        server.route("GET", "/dj/one/", jsonRoute(clientSampleSetwave("/dj/one/", "https://" + host() + "/img")));
        // Eight seconds leave room for playback to pass the one-second mark and still be running
        // when the pause is tapped. The play test also expects this length back as audio_length.
        audio.route("GET", "/one.wav",
                    LoopbackRoute{.body = GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 8.0}), .contentType = "audio/wav"});

        platform::MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.loadTimeout = 15s;
        media = platform::MpvMediaPlayer::create(options);
        logger = std::make_shared<ReportingLogger>(
            0, 3, std::make_shared<PreferencesPersister>(std::make_shared<platform::Preferences>(home / "prefs.plist")),
            std::make_shared<RestLogUploader>(rest));
        local = std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
        queue = std::make_shared<SetwaveList>(std::make_shared<RestQueueSyncTransport>(rest));
        fetcher = std::make_shared<SetwaveFetcher>(std::make_shared<APICache>(home / "api", APICache::defaultCacheSize), rest);
        player = std::make_shared<SetwavePlayer>(std::make_shared<ReportingAudioPlayerMessenger>(local), queue, fetcher, nullptr);
        bridge::ReactHandlerRegistrar::Factories factories;
        // The shell's factory: the real setwave menu.
        factories.setwaveMenuViewController = [this](const std::string& key, std::vector<SetwaveMenuItem> items,
                                                     bool isListenLater) -> std::shared_ptr<platform::ui::ViewController> {
            // Noted before the menu is made, so a test can tell from an empty list that the
            // factory was never called.
            menus.push_back({key, items.size()});
            return views::SetwaveMenuViewController::make(key, items, isListenLater, player);
        };
        registrar = std::make_shared<bridge::ReactHandlerRegistrar>(page.sharedBridge(), player, factories);
        window->makeKeyAndVisible();
    }
    ~BridgeRoadTest() override {
        // A presentation under way holds the page and what it presents
        // through each other until it ends: it ends on this test's loop, or
        // the page, its player and their sessions outlive the loop and hear
        // the next test's notifications.
        if (auto root = window->rootViewController(); root && root->presentedViewController()) {
            // A presentation that has settled is enough; it need not be dismissed. EXPECT is used
            // because the ASSERT macros cannot be used in a destructor, and the resets below must
            // run even when the wait fails.
            EXPECT_TRUE(waitUntil([&] {
                auto presented = root->presentedViewController();
                return !presented || (!presented->isBeingPresented() && !presented->isBeingDismissed());
            }));
        }
        // The shared application and the access token are process-wide, so they would otherwise
        // carry over into the next test.
        platform::ui::Application::resetShared();
        AppProperties::setCurrentAccessToken(std::nullopt);
    }

    // Hosts made here share one bridge, registrar and player, which is why a change made through
    // one page can be heard by another.
    std::shared_ptr<ReactViewController> makeHost(json properties) {
        return std::make_shared<ReactViewController>("Buttons", std::move(properties), page.sharedBridge(), registrar,
                                                     player, nullptr, nullptr);
    }
    // Taps the page's button with that test id, as a finger would.
    bool tap(ReactViewController& host, const std::string& id) {
        ui::UiDriver driver(host.rootView(), loop());
        auto button = driver.find(id);
        if (!button)
            return false;
        return host.rootView()->tap(driver.centreOf(*button));
    }
    // Values that the play test reads back further on: the url as the setwave key, the situation
    // on the current item, and the restriction flag through AppProperties.
    json playData() const {
        return {{"type", "play"},
                {"stream_info", StreamInfo(std::nullopt, platform::Url::parse(audio.url("/one.wav"))).jsonObject()},
                {"id", "1"},
                {"url", "/dj/one/"},
                {"situation", {{"page", "road"}}},
                {"play_seconds", 0},
                {"seek_restriction", "none"},
                {"soundexchange_restrictions_apply", true}};
    }

    std::shared_ptr<RestClient> rest = std::make_shared<RestClient>();
    LoopbackServer audio;
    std::shared_ptr<platform::MediaPlayer> media;
    std::shared_ptr<ReportingLogger> logger;
    std::shared_ptr<ReportingAudioPlayerLocal> local;
    std::shared_ptr<SetwaveList> queue;
    std::shared_ptr<SetwaveFetcher> fetcher;
    std::shared_ptr<SetwavePlayer> player;
    // Members are initialised in this order before the constructor body runs, so the bridge exists
    // when the registrar is made. They are destroyed in reverse: the window lets go of its root
    // page first, then the registrar goes, and the recorder after both.
    PageRecorder page{*this};
    std::shared_ptr<bridge::ReactHandlerRegistrar> registrar;
    std::shared_ptr<platform::ui::Window> window = platform::ui::Window::create({0, 0, 375, 667});
    std::vector<std::pair<std::string, std::size_t>> menus;
};

TEST_F(BridgeRoadTest, playFromPage_queuesPlaysReportsAndPushesPlayerStateBackToThePage) {
    auto host = makeHost({{"buttons", json::array({{{"testID", "play_button"}, {"title", "Play"}, {"name", "player_control"}, {"data", playData()}},
                                                   {{"testID", "info_button"}, {"title", "Info"}, {"name", "player_control"}, {"data", {{"type", "info"}}}},
                                                   {{"testID", "pause_button"}, {"title", "Pause"}, {"name", "player_control"}, {"data", {{"type", "pause"}}}}})}});
    window->setRootViewController(host);
    ASSERT_TRUE(waitUntil([&] { return host->rootView()->hasContent(); }));
    ASSERT_TRUE(page.waitForPushes("player_control", 1)) << "the page hears the player on appearing";
    // Nothing has been played yet, so the first push must say that no player is shown.
    EXPECT_EQ(page.pushes("player_control")[0]["data"]["shown"], false);

    ASSERT_TRUE(tap(*host, "play_button"));
    // The limit is longer than the media player's 15 second load timeout, so a load that times out
    // does so before this wait gives up.
    ASSERT_TRUE(waitUntil([&] { return local->state() == AudioState::Playing; }, 20s));
    auto current = player->currentSetwaveListItem();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->setwaveKey, "/dj/one/");
    EXPECT_EQ(json(current->situation), json({{"page", "road"}}));
    EXPECT_TRUE(AppProperties::applySoundExchangeRestrictions());
    ASSERT_TRUE(logger->reportingStartEvent()) << "the listen start is reported";
    EXPECT_EQ(logger->reportingStartEvent()->at("setwave_key"), "/dj/one/");
    ASSERT_TRUE(waitUntil([&] { return server.lastRequest("/player/queue/update/").has_value(); }, 10s));
    // The setwave being played is part of the queue that is sent, so a single play gives one entry
    // and not an empty list.
    EXPECT_EQ(json::parse(server.lastRequest("/player/queue/update/")->body)["setwaves"].size(), 1u);

    // Every state change and progress tick reaches the page as the player info.
    ASSERT_TRUE(waitUntil([&] {
        // Looks through all pushes, since the matching one may no longer be the newest. The state
        // is tested first, so the position is converted only for pushes that say playing; asking
        // for at least 1 proves that progress arrives and not just the change of state.
        for (const auto& push : page.pushes("player_control"))
            if (push["data"]["play_state"] == "playing" && push["data"]["position"].get<int>() >= 1)
                return true;
        return false;
    }, 20s));
    // The newest push may be later than the one that ended the wait, so only fields that stay the
    // same during playback are compared.
    auto playing = page.pushes("player_control").back()["data"];
    EXPECT_EQ(playing["url"], "/dj/one/");
    EXPECT_EQ(playing["shown"], true);
    EXPECT_EQ(playing["audio_length"], 8);

    // The page asks for the info itself and gets it as its callback's one argument.
    ASSERT_TRUE(tap(*host, "info_button"));
    ASSERT_TRUE(page.waitForRecords("answer", 1));
    auto answer = page.records("answer")[0];
    // Stops the test before the index below if the callback got no argument.
    ASSERT_EQ(answer["args"].size(), 1u);
    EXPECT_EQ(answer["args"][0]["url"], "/dj/one/");

    ASSERT_TRUE(tap(*host, "pause_button"));
    ASSERT_TRUE(waitUntil([&] { return local->state() == AudioState::Paused; }, 10s));
    ASSERT_TRUE(waitUntil([&] {
        // Earlier pushes say playing, so only the newest one counts. The list cannot be empty
        // here, as the waits above have already seen pushes.
        return page.pushes("player_control").back()["data"]["play_state"] == "paused";
    }, 10s));
}

TEST_F(BridgeRoadTest, pageHandlers_throughTheScript_addToQueueToastShowMenuButtonSyncLogAndRefusals) {
    // A live record whose syncer applies the page's notices.
    auto record = Setwave::fromJson(clientSampleSetwave("/dj/one/", "https://" + host() + "/img"));
    ASSERT_TRUE(record);
    auto setwave = *record;
    // Must start out false, or the later wait for the flag would pass without any notice from the
    // page.
    ASSERT_FALSE(setwave->favorited());

    json stream = StreamInfo(std::nullopt, platform::Url::parse(audio.url("/one.wav"))).jsonObject();
    // The last three buttons carry data that must be refused: a url that starts with a slash like
    // a setwave path but names a host, a full url to a foreign host, and a play request with no
    // url or stream.
    auto host = makeHost({{"buttons", json::array({
        {{"testID", "queue_button"}, {"title", "Queue"}, {"name", "add_to_queue"},
         {"data", {{"stream_info", stream}, {"url", "/dj/one/"}, {"id", 1}, {"situation", {{"page", "road"}}}}}},
        {{"testID", "menu_button"}, {"title", "Menu"}, {"name", "show_menu"},
         {"data", {{"type", "setwave_menu"}, {"id", 1}, {"url", "/dj/one/"}, {"menu_items", {"share", "add_to_queue"}},
                   {"stream_info", stream}, {"situation", {{"page", "road"}}}, {"is_listen_later", false}}}},
        {{"testID", "favorite_button"}, {"title", "Favorite"}, {"name", "button_sync"},
         {"data", {{"url", "/dj/one/"}, {"action", "favorite"}, {"active", true}}}},
        {{"testID", "log_button"}, {"title", "Log"}, {"name", "log"}, {"data", {{"road_marker", "page-road"}, {"screen", "road"}}}},
        {{"testID", "evil_queue_button"}, {"title", "Evil"}, {"name", "add_to_queue"},
         {"data", {{"stream_info", stream}, {"url", "//evil.example/x/"}, {"situation", json::object()}}}},
        {{"testID", "evil_menu_button"}, {"title", "Evil menu"}, {"name", "show_menu"},
         {"data", {{"type", "setwave_menu"}, {"id", 1}, {"url", "https://evil.example/"}, {"menu_items", {"share"}}, {"is_listen_later", false}}}},
        {{"testID", "malformed_button"}, {"title", "Malformed"}, {"name", "player_control"}, {"data", {{"type", "play"}, {"id", 5}}}}})}});
    // A second page, visible too, hears the flag change made by the first;
    // the first appears last, so the handlers are its own.
    auto other = makeHost({{"buttons", json::array()}});
    // This page is not in the window, so its view is loaded and its appearance is run by hand,
    // begin before end.
    other->view();
    other->beginAppearanceTransition(true, false);
    other->endAppearanceTransition();
    window->setRootViewController(host);
    ASSERT_TRUE(waitUntil([&] { return host->rootView()->hasContent(); }));

    views::FeedbackView::killCurrentFeedbackView();
    auto toastBefore = views::FeedbackView::currentFeedbackView();
    // The refused requests go first, while queue, menu list and toast are still untouched. After a
    // valid request, the checks below could no longer show that these three had no effect.
    ASSERT_TRUE(tap(*host, "evil_queue_button"));
    ASSERT_TRUE(tap(*host, "evil_menu_button"));
    ASSERT_TRUE(tap(*host, "malformed_button"));
    // There is no event to wait for when nothing should happen. The round trip runs after the
    // calls queued before it, so their effects would be visible by now.
    page.settle();
    // The current item is counted too, so an entry that went straight to being current would also
    // show up.
    EXPECT_EQ(player->queueItemsCount() + (player->currentSetwaveListItem() ? 1 : 0), 0);
    EXPECT_TRUE(menus.empty());
    EXPECT_EQ(views::FeedbackView::currentFeedbackView(), toastBefore);

    ASSERT_TRUE(tap(*host, "queue_button"));
    // Compared with the earlier value and not with null, so only a new toast ends the wait.
    ASSERT_TRUE(waitUntil([&] { return views::FeedbackView::currentFeedbackView() != toastBefore; }));
    EXPECT_EQ(views::FeedbackView::currentFeedbackView()->titleLabel()->accessibilityIdentifier(), "feedback_added_to_queue");

    ASSERT_TRUE(tap(*host, "menu_button"));
    ASSERT_TRUE(waitUntil([&] { return !menus.empty(); }));
    EXPECT_EQ(menus[0], (std::pair<std::string, std::size_t>{"/dj/one/", 2}));
    // The cast gives null both when nothing is presented and when it is another kind of
    // controller, so the assertion covers the two cases.
    auto* menu = dynamic_cast<views::SetwaveMenuViewController*>(host->presentedViewController());
    ASSERT_TRUE(menu) << "the setwave menu is presented over the page";
    EXPECT_EQ(menu->key(), "/dj/one/");
    ASSERT_EQ(menu->menuItems().size(), 2u);
    EXPECT_TRUE(menu->menuItems()[0].isShare());
    ASSERT_TRUE(menu->menuItems()[1].addToQueue());
    // The page sent the id as the number 1; the menu item carries it as text.
    EXPECT_EQ(menu->menuItems()[1].addToQueue()->setwaveId, "1");

    ASSERT_TRUE(tap(*host, "favorite_button"));
    ASSERT_TRUE(waitUntil([&] { return setwave->favorited(); })) << "the live record applied the page's notice";
    // Both pages report to the same recorder, which does not say which page a push reached. The
    // count of two is what shows that each got it.
    ASSERT_TRUE(page.waitForPushes("button_sync", 2)) << "both visible pages hear the change";
    for (const auto& push : page.pushes("button_sync"))
        EXPECT_EQ(push["data"], json({{"url", "/dj/one/"}, {"action", "favorite"}, {"active", true}}));

    ASSERT_TRUE(tap(*host, "log_button"));
    ASSERT_TRUE(waitUntil([&] {
        // Each poll starts from false and asks for the records again, so an entry written in
        // between is found the next time. The defaults given to value() let records without these
        // keys pass as no match instead of throwing.
        bool found = false;
        AppLogger::sharedInstance()->requestLogs([&](const json& records) {
            for (const auto& r : records)
                found = found || (r.value("type", "") == "log" && r.value("road_marker", "") == "page-road");
        });
        return found;
    }));
}

} // namespace
} // namespace quoravel::test
