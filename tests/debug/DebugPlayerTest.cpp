#include "debug/DebugPlayerViewController.h"
#include "debug/DebugScreenFixture.h"
#include "playback/SetwaveListItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Slider.h"
#include "platform/ui/controllers/NavigationController.h"

#include <condition_variable>
#include <mutex>

namespace quoravel::test {
namespace {

using namespace platform::ui;
using State = DebugPlayerViewController::ButtonState;

class DebugPlayerTest : public DebugScreenFixture {
protected:
    // Puts an entry for `key` in the queue and lets it play; the queue entry
    // carries its own names, which the screen must not use.
    void playEntry(double duration, const std::string& key) {
        auto item = SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/1.wav")), "1",
                                          key);
        item->setwaveName = "Queue's Name";
        item->userName = "queue's uploader";
        queue->insertAsCurrentItem(item);
        media->makeItemReady(duration);
    }
    void playEntry(double duration) {
        const auto key = uniqueKey("night-drive");
        serveSetwave(key, "Night Drive");
        playEntry(duration, key);
    }
    std::shared_ptr<DebugPlayerViewController> showPlayer() {
        auto screen = screens.debugPlayer();
        show(NavigationController::create(screen));
        return screen;
    }
    // Lets the screen's record and picture requests land.
    void awaitArtwork(DebugPlayerViewController& screen) {
        EXPECT_TRUE(waitUntil([&] { return screen.artworkView()->image() != nullptr; }));
        settle(0.1);
    }
    std::size_t requestsTo(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : service.requests())
            n += r.method == "GET" && r.path == path;
        return n;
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
    awaitArtwork(*screen);
    EXPECT_EQ(screen->titleLabel()->text(), "Night Drive");
    EXPECT_EQ(screen->uploaderLabel()->text(), "DJ ONE");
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
    // The record's arrival sets the slider's range; a late one mid-drag would move the thumb.
    awaitArtwork(*screen);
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

TEST_F(DebugPlayerTest, setwave_isFetchedOnceThenReadFromTheCacheWithItsArtwork) {
    const auto key = uniqueKey("fetched");
    serveSetwave(key, "Fetched Set");
    playEntry(90, key);
    auto screen = showPlayer();
    EXPECT_EQ(screen->titleLabel()->text(), "") << "nothing shows before the record arrives";
    awaitArtwork(*screen);
    EXPECT_EQ(screen->titleLabel()->text(), "Fetched Set");
    EXPECT_EQ(screen->uploaderLabel()->text(), "DJ ONE");
    EXPECT_EQ(screen->artworkView()->image()->size(), (Size{64, 64}));
    EXPECT_EQ(requestsTo(key), 1u);
    EXPECT_EQ(requestsTo("/pics/640.jpg"), 1u);

    // A second screen reads the stored record and picture at once.
    auto again = showPlayer();
    EXPECT_EQ(again->titleLabel()->text(), "Fetched Set");
    EXPECT_TRUE(again->artworkView()->image());
    settle(0.2);
    EXPECT_EQ(requestsTo(key), 1u);
    EXPECT_EQ(requestsTo("/pics/640.jpg"), 1u);
}

TEST_F(DebugPlayerTest, refusedFetch_leavesTheScreenAsItWas) {
    const auto key = uniqueKey("refused");
    service.route("GET", key, LoopbackRoute{.status = 500, .body = "{}", .contentType = "application/json"});
    playEntry(60, key);
    auto screen = showPlayer();
    EXPECT_TRUE(waitUntil([&] { return requestsTo(key) == 1; }));
    settle(0.5);
    EXPECT_EQ(screen->titleLabel()->text(), "");
    EXPECT_EQ(screen->uploaderLabel()->text(), "");
    EXPECT_FALSE(screen->artworkView()->image());
    EXPECT_EQ(screen->buttonState(), State::displayPause) << "the rest of the screen still works";
}

TEST_F(DebugPlayerTest, closingWhileTheRecordIsOnItsWay_leavesNoChangeBehind) {
    const auto key = uniqueKey("closing");
    // The server's thread holds the answer back until the test opens the
    // gate; the gate outlives the test body, as the server may.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        int arrived = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const std::string body = clientSampleSetwave(key, "https://" + serviceHost() + "/pics").dump();
    service.route("GET", key, [gate, body](const RecordedRequest&) {
        std::unique_lock lock(gate->mutex);
        ++gate->arrived;
        gate->opened.wait(lock, [&] { return gate->open; });
        return LoopbackRoute{.body = body, .contentType = "application/json"};
    });
    auto release = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->opened.notify_all();
    };
    playEntry(60, key);
    auto screen = showPlayer();
    std::weak_ptr<DebugPlayerViewController> weak = screen;
    auto title = screen->titleLabel();
    auto artwork = screen->artworkView();
    const bool reached = waitUntil([&] {
        std::lock_guard lock(gate->mutex);
        return gate->arrived > 0;
    });
    show(std::make_shared<ViewController>());
    screen.reset();
    EXPECT_TRUE(weak.expired()) << "nothing keeps the closed screen";
    release();
    ASSERT_TRUE(reached);
    settle(1.0);
    EXPECT_EQ(title->text(), "");
    EXPECT_FALSE(artwork->image());
    EXPECT_EQ(requestsTo("/pics/640.jpg"), 0u);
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
