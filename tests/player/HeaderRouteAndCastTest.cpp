#include "PlayerFixture.h"

#include "cast/AirPlayCastButton.h"
#include "cast/CastDeviceManager.h"
#include "cast/CastScanner.h"
#include "player/PlayerHeaderView.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/services/AudioRoutes.h"
#include "platform/services/cast/CastReceiverScanner.h"
#include "views/AudioRouteMenuViewController.h"

namespace quoravel::test {
namespace {

using player::FullPlayerViewController;

// The header carries the real route and cast pair, over the route model of
// a libmpv player without audio output whose device list the test sets,
// and a cast scanner that browses nothing; the route picker is presented
// from the screen, as the shell wires it.
class HeaderRouteAndCastTest : public PlayerFixture {
protected:
    HeaderRouteAndCastTest() {
        platform::MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        mpv = platform::MpvMediaPlayer::create(options);
        mpv->simulateAudioDeviceList({{"auto", "Autoselect device"}});
        routes = std::make_shared<platform::AudioRoutes>(mpv);
        platform::CastScannerOptions scanning;
        scanning.browsing = platform::CastNetworkBrowsing::Off;
        scanning.preferences = preferences.get();
        scanner = CastScanner::make(
            platform::CastReceiverScanner::make(platform::CastReceiverFilter{"Q0A1B2C3"}, scanning));
        CastConnectionSettings settings;
        settings.applicationId = "Q0A1B2C3";
        settings.customNamespace = "urn:x-cast:com.quoravel.player";
        settings.clientName = "com.quoravel.tests";
        settings.sessionOptions.preferences = preferences.get();
        manager = CastDeviceManager::make(settings);
        headerButtons = [this]() -> std::shared_ptr<platform::ui::View> {
            pair = AirPlayCastButton::make({}, {}, scanner, manager, routes);
            return pair;
        };
    }
    std::shared_ptr<FullPlayerViewController> presentWithPicker() {
        const auto key = uniqueKey("route");
        APICache::shared()->saveSetwave(*serve(setwaveJson(key, "Route Set")));
        setQueue({item(key)});
        auto screen = presentPlayer();
        std::weak_ptr<FullPlayerViewController> weak = screen;
        std::weak_ptr<platform::AudioRoutes> weakRoutes = routes;
        pair->onRouteButtonTapped = [weak, weakRoutes] {
            auto screen = weak.lock();
            auto routes = weakRoutes.lock();
            if (screen && routes && !screen->presentedViewController())
                screen->present(views::AudioRouteMenuViewController::make(routes), platform::ui::Animated::Yes);
        };
        return screen;
    }

    std::shared_ptr<platform::MpvMediaPlayer> mpv;
    std::shared_ptr<platform::AudioRoutes> routes;
    std::shared_ptr<CastScanner> scanner;
    std::shared_ptr<CastDeviceManager> manager;
    std::shared_ptr<AirPlayCastButton> pair;
};

TEST_F(HeaderRouteAndCastTest, pair_sitsAtTheHeadersLeftEdgeAndShowsNoButtonWithoutOutputsOrReceivers) {
    auto screen = presentWithPicker();
    auto header = screen->headerView();
    ASSERT_EQ(header->airplayCastButton(), pair);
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
