#include "PlayerFixture.h"

#include "cast/AirPlayCastButton.h"
#include "player/PlayerHeaderView.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/services/AudioRoutes.h"
#include "views/AudioRouteMenuViewController.h"

namespace quoravel::test {
namespace {

using player::FullPlayerViewController;

// The header carries the program's route and cast pair, over the route
// model of a libmpv player without audio output whose device list the test
// sets; the route picker opens over the screen, as the program wires it.
class HeaderRouteAndCastTest : public PlayerFixture {
protected:
    HeaderRouteAndCastTest() {
        platform::MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        mpv = platform::MpvMediaPlayer::create(options);
        mpv->simulateAudioDeviceList({{"auto", "Autoselect device"}});
        routes = std::make_shared<platform::AudioRoutes>(mpv);
        screens.use<platform::AudioRoutes>(routes);
    }
    std::shared_ptr<FullPlayerViewController> presentWithPicker() {
        const auto key = uniqueKey("route");
        APICache::shared()->saveSetwave(*serve(setwaveJson(key, "Route Set")));
        setQueue({item(key)});
        auto screen = presentPlayer();
        pair = std::dynamic_pointer_cast<AirPlayCastButton>(screen->headerView()->airplayCastButton());
        EXPECT_TRUE(pair) << "the header holds the program's pair";
        return screen;
    }

    std::shared_ptr<platform::MpvMediaPlayer> mpv;
    std::shared_ptr<platform::AudioRoutes> routes;
    std::shared_ptr<AirPlayCastButton> pair;
};

TEST_F(HeaderRouteAndCastTest, pair_sitsAtTheHeadersLeftEdgeAndShowsNoButtonWithoutOutputsOrReceivers) {
    auto screen = presentWithPicker();
    auto header = screen->headerView();
    ASSERT_TRUE(pair);
    const auto inHeader = pair->convertRectTo(pair->bounds(), header.get());
    EXPECT_DOUBLE_EQ(inHeader.minX(), 0);
    EXPECT_NEAR(inHeader.width(), player::PlayerHeaderView::routeAndCastWidth, 0.5);
    EXPECT_LE(inHeader.maxY(), header->bounds().height() + 0.5);
    EXPECT_EQ(pair->airplayButton()->alpha(), 0.0) << "only the default output";
    EXPECT_TRUE(pair->castButton()->isHidden() || pair->castButton()->alpha() == 0.0) << "no receiver known";
    // The faded-out route button takes no tap.
    driver->tap(AirPlayCastButton::routeButtonIdentifier);
    advanceSeconds(0.6);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(HeaderRouteAndCastTest, routeButton_opensThePickerOverThePlayerAndChoosingSwitchesTheOutput) {
    auto screen = presentWithPicker();
    ASSERT_TRUE(pair);
    mpv->simulateAudioDeviceList({{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}});
    await([&] { return routes->routes().size() == 2; });
    advanceSeconds(0.3);
    window->layoutIfNeeded();
    ASSERT_EQ(pair->airplayButton()->alpha(), 1.0);

    ASSERT_TRUE(driver->tap(AirPlayCastButton::routeButtonIdentifier));
    advanceSeconds(0.6);
    window->layoutIfNeeded();
    auto picker = dynamic_cast<views::AudioRouteMenuViewController*>(screen->presentedViewController());
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->shownRoutes().size(), 2u);
    ASSERT_TRUE(driver->tap("pulse/speakers"));
    advanceSeconds(0.8);
    await([&] { return pair->airplayButton()->isSelected(); });
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    bool speakersInUse = false;
    for (const auto& route : routes->routes())
        speakersInUse |= route.name == "pulse/speakers" && route.selected;
    EXPECT_TRUE(speakersInUse);
    EXPECT_EQ(presenter->presentedViewController(), screen.get()) << "the player stays up";
}

} // namespace
} // namespace quoravel::test
