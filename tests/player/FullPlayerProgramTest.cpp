#include "ProgramFixture.h"

#include "player/FullPlayerViewController.h"
#include "player/PlayerTrackScrubberView.h"
#include "player/SwipeableArtwork.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/controls/Slider.h"
#include "views/ClockText.h"

#include <condition_variable>
#include <mutex>

namespace quoravel::test {
namespace {

using player::FullPlayerViewController;
using player::SwipeableArtwork;

// The full player as the program makes it: from the container's factory,
// over the container's player.
class FullPlayerProgramTest : public ProgramFixture {
protected:
    std::shared_ptr<FullPlayerViewController> makeFullPlayer(std::shared_ptr<const platform::ui::Image> artwork) {
        return screens->fullPlayer(std::move(artwork));
    }
    void present(const std::shared_ptr<FullPlayerViewController>& screen) {
        showRoot()->present(screen, platform::ui::Animated::No);
        settle(0.1);
    }
    // The carousel and its middle picture, found as a person's UI test finds them.
    std::shared_ptr<SwipeableArtwork> carousel() { return driver->find<SwipeableArtwork>("full_player_artwork_view"); }
    std::shared_ptr<const platform::ui::Image> middlePicture() {
        auto found = carousel();
        return found ? found->mainImageView()->image() : nullptr;
    }
};

// The server holds the entry's picture until the test lets it go; the gate
// outlives the test body, as the server's threads may.
struct PictureGate {
    std::mutex mutex;
    std::condition_variable opened;
    int arrived = 0;
    bool open = false;

    int arrivals() {
        std::lock_guard lock(mutex);
        return arrived;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

TEST_F(FullPlayerProgramTest, openedWithTheMiniPlayersImage_showsItInTheMiddleUntilTheEntrysPictureArrives) {
    const auto key = uniqueKey("slow-picture");
    server.route("GET", key, jsonRoute(setwaveJson(key, "Slow Picture", 3600)));
    auto gate = std::make_shared<PictureGate>();
    const std::string picture = *testImage(64, 64).jpegData(0.9);
    server.route("GET", "/pics" + key + "640.jpg", [gate, picture](const RecordedRequest&) {
        std::unique_lock lock(gate->mutex);
        ++gate->arrived;
        gate->opened.wait(lock, [&] { return gate->open; });
        return LoopbackRoute{.body = picture, .contentType = "image/jpeg"};
    });
    // Whatever happens below, the held answers go before the server does.
    struct Release {
        std::shared_ptr<PictureGate> gate;
        ~Release() { gate->release(); }
    } release{gate};

    auto entry = playEntry(key);
    const auto miniPlayersImage = uiImage(48, 48);
    auto screen = makeFullPlayer(miniPlayersImage);
    ASSERT_TRUE(screen);
    auto main = screen->artworkView()->mainItem();
    ASSERT_TRUE(main) << "the carousel has its main item from the start";
    EXPECT_EQ(main->artwork(), miniPlayersImage);
    EXPECT_EQ(main->tag(), entry) << "the item stands for the queue's current entry";

    present(screen);
    // The record has come and the entry's own picture is asked for, not yet answered.
    ASSERT_TRUE(waitUntil([&] { return gate->arrivals() >= 1; }));
    settle(0.5);
    EXPECT_EQ(screen->trackScrubberView()->duration(), 3600) << "the record was applied";
    EXPECT_EQ(middlePicture(), miniPlayersImage) << "no blank carousel while the picture is on its way";

    gate->release();
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        auto shown = middlePicture();
        return shown && shown != miniPlayersImage;
    }));
    EXPECT_EQ(middlePicture()->size(), (platform::ui::Size{64, 64})) << "the entry's own picture replaces it";
    EXPECT_EQ(screen->artworkView()->mainItem()->tag(), entry);
}

TEST_F(FullPlayerProgramTest, openedWithoutAnImage_waitsForTheEntrysPicture) {
    const auto key = uniqueKey("no-image");
    server.route("GET", key, jsonRoute(setwaveJson(key, "No Image", 3600)));
    server.route("GET", "/pics" + key + "640.jpg", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
    playEntry(key);
    auto screen = makeFullPlayer(nullptr);
    EXPECT_FALSE(screen->artworkView()->mainItem());
    present(screen);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/pics" + key + "640.jpg") >= 1; }));
    settle(0.5);
    EXPECT_FALSE(middlePicture());
}

TEST_F(FullPlayerProgramTest, imageGivenWithAnEmptyQueue_isNotShown) {
    auto screen = makeFullPlayer(uiImage(48, 48));
    EXPECT_FALSE(screen->artworkView()->mainItem()) << "the item stands for an entry; there is none";
}

// A state change asks for the duration while the audio has none yet; the
// record then can't be had (a disk that takes nothing, a service that
// refuses): the scrubber keeps the length it shows instead of one second.
TEST_F(FullPlayerProgramTest, refusedRecordOnAStateChange_leavesTheScrubbersDurationAndSeekRangeAsTheyWere) {
    const auto key = uniqueKey("refused-later");
    blockCacheFolder(key);
    server.route("GET", "/pics" + key + "640.jpg",
                 LoopbackRoute{.body = *testImage(64, 64).jpegData(0.9), .contentType = "image/jpeg"});
    auto route = serveSwitched(setwaveJson(key, "Refused Later", 3600));
    playEntry(key);
    auto screen = makeFullPlayer(nullptr);
    present(screen);
    auto& scrubber = *screen->trackScrubberView();
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        return scrubber.duration() == 3600;
    }));
    ASSERT_TRUE(awaitDuration().has_value()) << "the record still comes while the service answers";

    route->recordsThenRefuse(0);
    player->pause(); // a state change while the audio's length is unknown
    // The screen's look-up refused before the probe asks: asked while it is
    // still out, the probe would share its answer, however slow the machine.
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        return route->refusals() >= 1;
    }));
    settle(0.1);
    const auto probe = awaitDuration();
    ASSERT_FALSE(probe.has_value()) << "the player's answer is the fetch's error";
    EXPECT_EQ(probe.error().userInfo.value("statusCode", 0), 500);
    EXPECT_GE(route->refusals(), 2) << "the screen's look-up and the probe were both refused";
    settle(0.5);

    EXPECT_EQ(scrubber.duration(), 3600);
    auto slider = driver->find<platform::ui::Slider>("full_player_scrubber");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->maximumValue(), 3600) << "the seek range keeps its length";
    auto total = driver->find<platform::ui::Label>("full_player_duration_label");
    ASSERT_TRUE(total);
    EXPECT_EQ(total->text(), "01:00:00");
}

// The player reports its progress at its ticks, twice a second; a pause
// between two of them shows the second the player stopped in, not the last
// tick's, and a play after it goes on from there.
TEST_F(FullPlayerProgramTest, pauseBetweenTwoTicks_elapsedTimeShowsWhereThePlayerStopped) {
    const auto key = uniqueKey("paused-between-ticks");
    server.route("GET", key, jsonRoute(setwaveJson(key, "Paused Between Ticks", 3600)));
    playEntry(key);
    media->makeItemReady(3600);
    auto screen = makeFullPlayer(nullptr);
    present(screen);
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        return screen->trackScrubberView()->duration() == 3600;
    }));
    auto elapsed = driver->find<platform::ui::Label>("full_player_current_time_label");
    ASSERT_TRUE(elapsed);
    ASSERT_EQ(player->audioPlayer()->state(), AudioState::Playing);

    struct Pause {
        double playedBeforeTick;  // then a tick reports it
        double playedAfterTick;   // then the listener pauses
        const char* shownAtTheTick;
        const char* shownPaused;
    };
    const Pause pauses[] = {
        {17.9, 0.187, "00:00:17", "00:00:18"},    // paused at 18.087
        {41.7, 0.35, "00:00:59", "00:01:00"},     // 59.787, then 60.137
        {0.95, 0.1, "00:01:01", "00:01:01"},      // 61.087, then 61.187: no second boundary
        {0.8, 0.25, "00:01:01", "00:01:02"},      // 61.987, then 62.237
    };
    for (const auto& pause : pauses) {
        SCOPED_TRACE(pause.shownPaused);
        media->advanceClock(pause.playedBeforeTick);
        settle(0.5);
        ASSERT_EQ(elapsed->text(), pause.shownAtTheTick);
        media->advanceClock(pause.playedAfterTick);
        ASSERT_TRUE(driver->tap("full_player_play_pause_button"));
        settle(0.1);
        ASSERT_EQ(player->audioPlayer()->state(), AudioState::Paused);
        EXPECT_EQ(elapsed->text(), pause.shownPaused);
        EXPECT_EQ(views::ClockText::fromSeconds(static_cast<double>(player->progress())), pause.shownPaused)
            << "the player says the same";
        settle(2);
        EXPECT_EQ(elapsed->text(), pause.shownPaused) << "and it stays while paused";
        ASSERT_TRUE(driver->tap("full_player_play_pause_button"));
        settle(0.05);
        ASSERT_EQ(player->audioPlayer()->state(), AudioState::Playing);
    }
}

} // namespace
} // namespace quoravel::test
