#include "PlayerFixture.h"

#include "player/PlayerControlView.h"
#include "platform/ui/controllers/ViewController.h"
#include "views/FeedbackView.h"

namespace quoravel::test {
namespace {

using player::PlayerControlView;
using views::FeedbackView;
using views::PlayPauseButton;

class PlayerControlViewTest : public PlayerFixture {
protected:
    void show() {
        row = PlayerControlView::create(player, client);
        auto root = std::make_shared<platform::ui::ViewController>();
        row->setFrame({20, 300, 335, PlayerControlView::rowHeight});
        root->view()->addSubview(row);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        driver = std::make_unique<ui::UiDriver>(window, loop());
    }
    static bool secondState(const views::QVToggleButton& toggle) { return toggle.button2()->alpha() == 1; }
    bool cachedFlag(const std::string& key, bool (Setwave::*flag)() const) {
        auto cached = APICache::shared()->cachedSetwave(key);
        return cached && ((*cached->setwave).*flag)();
    }

    std::shared_ptr<PlayerControlView> row;
};

TEST_F(PlayerControlViewTest, layout_fiveButtonsWithEqualGapsAndOverhangingEnds) {
    show();
    const double menuLeft = row->menuButton()->frame().x();
    const double queueRight = row->queueButton()->frame().maxX();
    EXPECT_DOUBLE_EQ(menuLeft, -10);
    EXPECT_DOUBLE_EQ(queueRight, 345);
    const double gap1 = row->favoriteButton()->frame().x() - row->menuButton()->frame().maxX();
    const double gap2 = row->playPauseButton()->frame().x() - row->favoriteButton()->frame().maxX();
    const double gap4 = row->queueButton()->frame().x() - row->repostButton()->frame().maxX();
    EXPECT_NEAR(gap1, gap2, 0.5);
    EXPECT_NEAR(gap1, gap4, 0.5);
    EXPECT_GT(gap1, 0);
    EXPECT_NEAR(row->playPauseButton()->center().x, 335.0 / 2, 0.5);
}

TEST_F(PlayerControlViewTest, favourite_emptyQueue_changesNothingAndSendsNothing) {
    show();
    ASSERT_TRUE(driver->tap("full_player_favorite_button"));
    driver->advanceSeconds(0.5);
    EXPECT_FALSE(secondState(*row->favoriteButton()));
    EXPECT_EQ(toastIdentifier(), "");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PlayerControlViewTest, favourite_accepted_keepsTheToggleAndStoresTheFlag) {
    const auto key = uniqueKey("fav-ok");
    serve(setwaveJson(key));
    server.route("POST", key + "favorite/", jsonRoute({{"ok", true}}));
    setQueue({item(key)});
    show();
    ASSERT_TRUE(driver->tap("full_player_favorite_button"));
    EXPECT_TRUE(secondState(*row->favoriteButton()));
    EXPECT_EQ(toastIdentifier(), "feedback_favorited");
    await([&] { return cachedFlag(key, &Setwave::favorited); });
    EXPECT_EQ(requestsTo("POST", key + "favorite/"), 1u);
    driver->advanceSeconds(0.5);
    EXPECT_TRUE(secondState(*row->favoriteButton()));
}

struct Refusal {
    const char* name;
    const char* identifier;
    const char* method;
    const char* suffix;
    bool startsSet;
    const char* failureToast; // "" when the toast is only hidden
};

class PlayerControlRefusalTest : public PlayerControlViewTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PlayerControlRefusalTest, refusedRequest_putsTheToggleBack) {
    const auto& c = GetParam();
    const auto key = uniqueKey(c.name);
    auto json = setwaveJson(key);
    json["favorited"] = c.startsSet;
    json["reposted"] = c.startsSet;
    auto setwave = serve(json);
    server.route(c.method, key + c.suffix, jsonRoute({{"error", "no"}}, 500));
    setQueue({item(key)});
    show();
    row->updateWithSetwave(*setwave, PlayerControlView::Animated::No);
    driver->advanceSeconds(0.1);
    auto toggle = std::string(c.identifier) == "full_player_favorite_button" ? row->favoriteButton() : row->repostButton();
    ASSERT_EQ(secondState(*toggle), c.startsSet);
    // The tap flips the toggle at once. The refusal may be back from the
    // loopback server by the loop's next turn (the driver's tap takes one),
    // so the flip is checked as the finger lifts, before any turn.
    const auto point = driver->centreOf(*toggle);
    const auto touch = driver->dispatcher().touchDown(point);
    ASSERT_NE(touch, 0u);
    driver->dispatcher().touchUp(touch, point);
    EXPECT_EQ(secondState(*toggle), !c.startsSet);
    driver->advanceSeconds(0.3);
    await([&] { return requestsTo(c.method, key + c.suffix) == 1; });
    await([&] { return secondState(*toggle) == c.startsSet; });
    driver->advanceSeconds(0.3);
    EXPECT_EQ(secondState(*toggle), c.startsSet);
    EXPECT_EQ(toastIdentifier(), c.failureToast);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, PlayerControlRefusalTest,
    ::testing::Values(Refusal{"favorite", "full_player_favorite_button", "POST", "favorite/", false, "feedback_favorited_failed"},
                      Refusal{"unfavorite", "full_player_favorite_button", "DELETE", "favorite/", true, ""},
                      Refusal{"repost", "full_player_repost_button", "POST", "repost/", false, "feedback_repost_failed"},
                      Refusal{"unrepost", "full_player_repost_button", "DELETE", "repost/", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerControlViewTest, repost_noRecordToBeHad_sendsNothingAndRollsBackWithTheFailureToast) {
    const auto key = uniqueKey("gone");
    server.route("GET", key, jsonRoute({{"error", "not found"}}, 404));
    setQueue({item(key)});
    show();
    ASSERT_TRUE(driver->tap("full_player_repost_button"));
    await([&] { return !secondState(*row->repostButton()); });
    driver->advanceSeconds(0.3);
    EXPECT_EQ(toastIdentifier(), "feedback_repost_failed");
    EXPECT_EQ(requestsTo("POST", key + "repost/"), 0u);
}

TEST_F(PlayerControlViewTest, repost_withoutLogin_keepsTheNewStateAndSendsNothing) {
    const auto key = uniqueKey("nologin");
    serve(setwaveJson(key));
    setQueue({item(key)});
    // No stored token at all: an empty one still counts as a login.
    AppProperties::setCurrentAccessToken(std::nullopt);
    auto loginRequired = std::make_shared<int>(0);
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        RestClient::RequiresLoginNotification, nullptr, [loginRequired](const platform::Notification&) { ++*loginRequired; });
    show();
    ASSERT_TRUE(driver->tap("full_player_repost_button"));
    EXPECT_EQ(toastIdentifier(), "feedback_reposted");
    // The record is looked up first; the send is refused once it is there.
    await([&] { return *loginRequired == 1; });
    for (int i = 0; i < 20; ++i) {
        drain();
        driver->advanceSeconds(0.05);
    }
    EXPECT_TRUE(secondState(*row->repostButton()));
    EXPECT_EQ(requestsTo("POST", key + "repost/"), 0u);
}

TEST_F(PlayerControlViewTest, playPause_followsThePlayerStateAndIgnoresTapsWhileBuffering) {
    show();
    EXPECT_EQ(row->playPauseButton()->state(), PlayPauseButton::State::displayPlay);
    struct Case {
        AudioState audio;
        PlayPauseButton::State shown;
        const char* call;
    };
    for (const Case& c : {Case{AudioState::Playing, PlayPauseButton::State::displayPause, "pause"},
                          Case{AudioState::Paused, PlayPauseButton::State::displayPlay, "play"},
                          Case{AudioState::Empty, PlayPauseButton::State::displayPlay, "play"},
                          Case{AudioState::PreparingToPlay, PlayPauseButton::State::displayBuffering, ""}}) {
        audio->setState(c.audio);
        driver->advanceSeconds(0.3);
        EXPECT_EQ(row->playPauseButton()->state(), c.shown);
        audio->calls.clear();
        driver->tap("full_player_play_pause_button");
        driver->advanceSeconds(0.3);
        if (*c.call)
            EXPECT_EQ(audio->calls, std::vector<std::string>{c.call});
        else
            EXPECT_TRUE(audio->calls.empty());
    }
}

} // namespace
} // namespace quoravel::test
