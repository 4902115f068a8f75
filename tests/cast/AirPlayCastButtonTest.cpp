/*
 * Checks a pair made of a route button and a cast button while audio outputs come and go. The test
 * hands a device list to a libmpv player, the route model built on that player passes the change
 * on, and the pair answers by fading one button and sliding the other. A list change is followed
 * by drain, so that it arrives, and then by advanceSeconds, so that the animation runs. The last
 * test puts two pairs on one route model, whose single listener they compete for.
 */
#include "cast/AirPlayCastButton.h"
#include "cast/CastTestSupport.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/ui/Screen.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

namespace quoravel {
namespace {

using namespace platform::ui;

// The pair over the real route model of a libmpv player (no audio output)
// whose device list the test sets.
class AirPlayCastButtonTest : public test::CastFixture {
protected:
    AirPlayCastButtonTest() {
        Screen::resetMain();
        platform::MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        player = platform::MpvMediaPlayer::create(options);
        // With just the automatic entry there is no other output to pick, so the pair starts with
        // its route button transparent.
        player->simulateAudioDeviceList({{"auto", "Autoselect device"}});
        routes = std::make_shared<platform::AudioRoutes>(player);
        platform::CastScannerOptions scanning;
        scanning.browsing = platform::CastNetworkBrowsing::Off;
        scanning.preferences = preferences.get();
        scanner = CastScanner::make(
            platform::CastReceiverScanner::make(platform::CastReceiverFilter{test::kCastApp}, scanning));
        pair = AirPlayCastButton::make({}, {}, scanner, manager, routes);
        pair->setFrame({0, 0, 110, 44});
        root->addSubview(pair);
    }
    // With shown set this reads the presentation layer, whose position is a centre and moves
    // during an animation; otherwise it takes the laid out frame, origin plus half the width.
    double castCentreX(bool shown = false) {
        auto& layer = pair->castButton()->layer();
        Rect frame = shown ? Rect{layer.presentation().position, {}} : pair->castButton()->frame();
        return shown ? frame.origin.x : frame.origin.x + frame.size.width / 2;
    }

    std::shared_ptr<platform::MpvMediaPlayer> player;
    std::shared_ptr<platform::AudioRoutes> routes;
    std::shared_ptr<CastScanner> scanner;
    std::shared_ptr<AirPlayCastButton> pair;
    std::shared_ptr<View> root = View::create({0, 0, 110, 44});
    test::ui::UiDriver ui{root, loop()};
};

TEST_F(AirPlayCastButtonTest, castButtonFollowsTheRouteButtonsAlpha) {
    struct Case {
        double alpha;
        double x;
    };
    // The centre moves linearly with alpha, 30 + 40 * alpha, so 0.5 gives 50.
    for (auto c : {Case{0, 30}, Case{1, 70}, Case{0.5, 50}}) {
        pair->setRouteButtonAlpha(c.alpha);
        EXPECT_DOUBLE_EQ(castCentreX(), c.x) << c.alpha;
        EXPECT_DOUBLE_EQ(pair->castButton()->frame().origin.y + 20, 22);
    }
}

TEST_F(AirPlayCastButtonTest, anotherOutputAppearing_fadesTheRouteButtonInAndSlidesTheCastButtonAside) {
    ASSERT_TRUE(ui.find(AirPlayCastButton::routeButtonIdentifier));
    EXPECT_EQ(pair->airplayButton()->alpha(), 0.0);
    EXPECT_DOUBLE_EQ(castCentreX(), 30);

    player->simulateAudioDeviceList({{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}});
    drain();
    advanceSeconds(0.1);
    // The tolerance accepts 42 to 58, so the exact curve of the animation doesn't matter.
    EXPECT_NEAR(castCentreX(true), 50, 8) << "halfway through the fade";
    advanceSeconds(0.15);
    EXPECT_EQ(pair->airplayButton()->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(castCentreX(), 70);
    EXPECT_FALSE(pair->airplayButton()->isSelected());

    ASSERT_TRUE(routes->select("pulse/speakers"));
    drain();
    EXPECT_TRUE(pair->airplayButton()->isSelected()) << "an output in use shows in the accent colour";

    int taps = 0;
    pair->onRouteButtonTapped = [&] { ++taps; };
    ASSERT_TRUE(ui.tap(AirPlayCastButton::routeButtonIdentifier));
    EXPECT_EQ(taps, 1);
}

// The order matters: the newer pair installs its listener first, and the older pair's teardown
// must then leave it alone.
TEST_F(AirPlayCastButtonTest, olderButtonGoing_leavesTheNewerButtonListening) {
    // Each full player makes its own pair over the one route model; the
    // first player's pair goes after the second one was made.
    auto newer = AirPlayCastButton::make({}, {}, scanner, manager, routes);
    root->addSubview(newer);
    pair->removeFromSuperview();
    pair.reset();
    ASSERT_TRUE(routes->onChange) << "the newer pair's listener is still installed";

    player->simulateAudioDeviceList({{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}});
    drain();
    advanceSeconds(0.25);
    EXPECT_EQ(newer->airplayButton()->alpha(), 1.0) << "the newer pair still hears route changes";

    // The last pair going takes its listener with it.
    newer->removeFromSuperview();
    newer.reset();
    EXPECT_FALSE(routes->onChange);
}

} // namespace
} // namespace quoravel
