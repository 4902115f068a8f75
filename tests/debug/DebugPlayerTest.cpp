#include "debug/DebugPlayerViewController.h"
#include "debug/DebugScreenFixture.h"
#include "playback/SetwaveListItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Slider.h"
#include "platform/ui/controllers/NavigationController.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;
using State = DebugPlayerViewController::ButtonState;

class DebugPlayerTest : public DebugScreenFixture {
protected:
    void playEntry(double duration) {
        auto item = SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/1.wav")), "1",
                                          "/dj/night-drive/");
        item->setwaveName = "Night Drive";
        item->userName = "dj Nova";
        queue->insertAsCurrentItem(item);
        media->makeItemReady(duration);
    }
    std::shared_ptr<DebugPlayerViewController> showPlayer() {
        auto screen = DebugPlayerViewController::make(player);
        show(NavigationController::create(screen));
        return screen;
    }
    int progressCount = 0;
};

TEST_F(DebugPlayerTest, emptyQueue_blankTextsAndPlayButton) {
    auto screen = showPlayer();
    EXPECT_EQ(screen->titleLabel()->text(), "");
    EXPECT_EQ(screen->uploaderLabel()->text(), "");
    EXPECT_EQ(screen->buttonState(), State::displayPlay);
    EXPECT_EQ(screen->downloadStatsLabel()->text(), "");
}

TEST_F(DebugPlayerTest, playingEntry_showsItAndTheButtonDrivesThePlayer) {
    playEntry(120);
    ASSERT_EQ(local->state(), AudioState::Playing);
    auto screen = showPlayer();
    EXPECT_EQ(screen->titleLabel()->text(), "Night Drive");
    EXPECT_EQ(screen->uploaderLabel()->text(), "DJ NOVA");
    EXPECT_EQ(screen->slider()->maximumValue(), 120);
    EXPECT_EQ(screen->buttonState(), State::displayPause);

    ASSERT_TRUE(driver->tap("debug_player_play_pause"));
    settle(0.1);
    EXPECT_EQ(local->state(), AudioState::Paused);
    EXPECT_EQ(screen->buttonState(), State::displayPlay) << "the look follows the state notification";
    ASSERT_TRUE(driver->tap("debug_player_play_pause"));
    settle(0.1);
    EXPECT_EQ(local->state(), AudioState::Playing);
    EXPECT_EQ(screen->buttonState(), State::displayPause);
}

TEST_F(DebugPlayerTest, scrubbing_holdsOffProgressAndSeeksToWholeSeconds) {
    playEntry(200);
    auto screen = showPlayer();
    auto& slider = *screen->slider();
    const auto frame = slider.convertRectTo(slider.bounds(), nullptr);
    const double y = frame.origin.y + frame.size.height / 2;
    const auto thumb = slider.convertRectTo(slider.thumbRect(), nullptr);
    Point start{thumb.origin.x + thumb.size.width / 2, y};

    media->advanceClock(10);
    settle(1.0);
    const double beforeScrub = slider.value();
    EXPECT_GT(beforeScrub, 0) << "progress moves the scrubber";

    // Touch down on the thumb and drag most of the way, still held.
    ASSERT_TRUE(driver->pan(start, {{Point{frame.origin.x + frame.size.width * 0.47, y}, std::chrono::milliseconds(200)}},
                            /*lift=*/false));
    EXPECT_TRUE(screen->userIsScrubbing());
    const double dragged = slider.value();
    media->advanceClock(5);
    settle(1.0);
    EXPECT_EQ(slider.value(), dragged) << "progress does not move a held scrubber";
    driver->lift();
    settle(0.1);
    EXPECT_FALSE(screen->userIsScrubbing());
    ASSERT_TRUE(media->hasRunningSeek());
    EXPECT_EQ(*media->runningSeekTarget(), std::trunc(slider.value()));
}

TEST_F(DebugPlayerTest, reappearing_followsThePlayerOnceAndNotWhileAway) {
    playEntry(100);
    auto screen = showPlayer();
    auto leave = [&] {
        screen->beginAppearanceTransition(false, false);
        screen->endAppearanceTransition();
    };
    auto appear = [&] {
        screen->beginAppearanceTransition(true, false);
        screen->endAppearanceTransition();
    };
    leave();
    appear();
    leave();
    player->pause();
    settle(0.1);
    EXPECT_EQ(screen->buttonState(), State::displayPause) << "away: the screen does not follow";
    appear();
    EXPECT_EQ(screen->buttonState(), State::displayPlay) << "populating on appearing refreshes the button";
    player->play();
    settle(0.1);
    EXPECT_EQ(screen->buttonState(), State::displayPause);
}

} // namespace
} // namespace quoravel::test
