#include "player/ProgramFixture.h"

#include "debug/DebugPlayerViewController.h"
#include "debug/DebugViewController.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Slider.h"
#include "views/ClockText.h"
#include "views/PlayPauseButton.h"
#include "views/QVActivityIndicator.h"

#include <cmath>

namespace quoravel::test {
namespace {

using namespace platform::ui;
using State = views::PlayPauseButton::State;

// The debug player as a developer meets it: the debug screens from the
// container's factory (as the "show_debug" handler opens them), its tab
// chosen on the tab bar, over the program's player and a scripted media
// engine.
class DebugPlayerProgramTest : public ProgramFixture {
protected:
    DebugPlayerProgramTest() {
        server.route("GET", "/pics" + stem + "/640.jpg",
                     LoopbackRoute{.body = *testImage(64, 64).jpegData(0.9), .contentType = "image/jpeg"});
    }

    nlohmann::json record(const std::string& key, const std::string& name, long long audioLength) {
        auto json = setwaveJson(key, name, audioLength);
        json["pictures"] = clientSamplePictures("https://" + host() + "/pics" + stem);
        return json;
    }

    std::shared_ptr<DebugPlayerViewController> openDebugPlayer() {
        debug = screens->debugScreens()();
        showRoot()->present(debug, Animated::No);
        settle(0.5);
        EXPECT_TRUE(driver->tap("debug_tab_debug_player"));
        settle(0.1);
        return debug->debugPlayerViewController();
    }

    std::shared_ptr<views::PlayPauseButton> button() {
        return driver->find<views::PlayPauseButton>("debug_player_play_pause");
    }
    // What the button shows: its picture or spinner, and what it says.
    struct Look {
        double play, pause, spinner;
        std::string label;
        bool operator==(const Look&) const = default;
    };
    Look look() {
        auto b = button();
        if (!b)
            return {-1, -1, -1, "(no button)"};
        return {b->playButton()->alpha(), b->pauseButton()->alpha(), b->activityIndicator()->alpha(),
                b->overlayButton()->accessibilityLabel()};
    }
    std::string text(const std::string& identifier) {
        auto label = driver->find<Label>(identifier);
        return label ? label->text() : "(no label)";
    }
    AudioState state() { return player->audioPlayer()->selectedReportingAudioPlayer()->state(); }

    const std::string stem = "/debug-player-art";
    std::shared_ptr<DebugViewController> debug;
};

TEST_F(DebugPlayerProgramTest, button_followsThePlayer_spinnerOnlyAfterBufferingLasts_tapsPlayAndPause) {
    const auto key = uniqueKey("buffering");
    server.route("GET", key, jsonRoute(record(key, "Buffering Set", 200)));
    playEntry(key);
    ASSERT_EQ(state(), AudioState::PreparingToPlay);

    auto screen = openDebugPlayer();
    ASSERT_TRUE(button());
    EXPECT_EQ(button()->state(), State::displayBuffering);
    EXPECT_EQ(look(), (Look{0, 1, 0, "Pause"})) << "buffering shows the pause picture at first";
    settle(0.6);
    EXPECT_EQ(look(), (Look{0, 1, 0, "Pause"})) << "a short buffering never shows the spinner";
    settle(0.2);
    EXPECT_EQ(look(), (Look{0, 0, 1, "Buffering"})) << "0.8 s of buffering bring the spinner";

    ASSERT_TRUE(driver->tap("debug_player_play_pause"));
    settle(0.1);
    EXPECT_EQ(state(), AudioState::PreparingToPlay) << "a tap while buffering does nothing";

    media->makeItemReady(200);
    settle(0.1);
    ASSERT_EQ(state(), AudioState::Playing);
    EXPECT_EQ(look(), (Look{0, 1, 0, "Pause"}));

    ASSERT_TRUE(driver->tap("debug_player_play_pause"));
    settle(0.1);
    EXPECT_EQ(state(), AudioState::Paused);
    EXPECT_EQ(look(), (Look{1, 0, 0, "Play"})) << "the look follows the player's state";
    ASSERT_TRUE(driver->tap("debug_player_play_pause"));
    settle(0.1);
    EXPECT_EQ(state(), AudioState::Playing);
    EXPECT_EQ(look(), (Look{0, 1, 0, "Pause"}));
    EXPECT_EQ(screen->playPauseButton(), button()) << "the screen's own button, found on screen";
}

TEST_F(DebugPlayerProgramTest, scrubber_showsTheTimes_aDragShowsItsTimeAndSeeksThePlayer) {
    const auto key = uniqueKey("scrubbed");
    server.route("GET", key, jsonRoute(record(key, "Scrubbed Set", 3600)));
    playEntry(key);
    media->makeItemReady(200);
    auto screen = openDebugPlayer();
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        return text("debug_player_title") == "Scrubbed Set";
    }));
    EXPECT_EQ(text("debug_player_duration"), "00:03:20") << "the audio's own length, once known";
    EXPECT_EQ(text("debug_player_current_time"), "00:00:00");

    media->advanceClock(65);
    settle(0.5);
    EXPECT_EQ(text("debug_player_current_time"), "00:01:05");

    auto slider = driver->find<Slider>("debug_player_scrubber");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->maximumValue(), 200);
    const auto frame = slider->convertRectTo(slider->bounds(), nullptr);
    const auto thumb = slider->convertRectTo(slider->thumbRect(), nullptr);
    const double y = frame.origin.y + frame.size.height / 2;
    ASSERT_TRUE(driver->pan({thumb.origin.x + thumb.size.width / 2, y},
                            {{Point{frame.origin.x + frame.size.width * 0.75, y}, std::chrono::milliseconds(200)}},
                            /*lift=*/false));
    EXPECT_TRUE(screen->userIsScrubbing());
    const double dragged = slider->value();
    EXPECT_GT(dragged, 100);
    EXPECT_EQ(text("debug_player_current_time"), views::ClockText::fromSeconds(dragged)) << "the time under the finger";
    media->advanceClock(3);
    settle(1.0);
    EXPECT_EQ(slider->value(), dragged) << "progress does not move a held scrubber";
    driver->lift();
    settle(0.1);
    EXPECT_FALSE(screen->userIsScrubbing());
    ASSERT_TRUE(media->hasRunningSeek());
    EXPECT_EQ(*media->runningSeekTarget(), std::trunc(dragged)) << "whole seconds";
}

// The record comes for the screen, but the player's own look-up of the
// length is refused (the disk takes nothing, so it asks the service again):
// the scrubber keeps the length it shows, not one second.
TEST_F(DebugPlayerProgramTest, refusedLengthLookUp_leavesTheScrubbersDurationAsItWas) {
    const auto first = uniqueKey("known-length");
    server.route("GET", first, jsonRoute(record(first, "Known Length", 3600)));
    playEntry(first);
    media->makeItemReady(200);
    auto screen = openDebugPlayer();
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        return text("debug_player_title") == "Known Length";
    }));
    EXPECT_EQ(text("debug_player_duration"), "00:03:20");
    ASSERT_TRUE(driver->tap("debug_tab_download_manager"));
    settle(0.1);

    // The next entry's length is not known yet, and its record can't be kept.
    const auto second = uniqueKey("refused-length");
    blockCacheFolder(second);
    auto route = serveSwitched(record(second, "Refused Length", 3600));
    playEntry(second);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", second) >= 1; }));
    ASSERT_TRUE(awaitDuration().has_value()) << "the record still comes while the service answers";

    route->recordsThenRefuse(1); // the screen's own fetch, then no more
    ASSERT_TRUE(driver->tap("debug_tab_debug_player"));
    ASSERT_TRUE(waitUntil([&] { return route->refusals() >= 1; }));
    const auto probe = awaitDuration();
    ASSERT_FALSE(probe.has_value()) << "the player's answer is the fetch's error";
    settle(0.5);

    EXPECT_EQ(text("debug_player_title"), "Refused Length") << "the screen had its record";
    EXPECT_EQ(screen->scrubber()->duration(), 200);
    EXPECT_EQ(text("debug_player_duration"), "00:03:20");
}

} // namespace
} // namespace quoravel::test
