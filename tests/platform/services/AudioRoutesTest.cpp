#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/services/AudioRoutes.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quoravel::test {
namespace {

using namespace platform;

class AudioRoutesTest : public RealRunLoopFixture {
protected:
    AudioRoutesTest() {
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        player = MpvMediaPlayer::create(options);
        routes = std::make_unique<AudioRoutes>(player);
        routes->onChange = [this] { ++changes; };
        reasons = NotificationCenter::defaultCenter().addObserver(
            AudioSession::RouteChangeNotification, &AudioSession::sharedInstance(), [this](const Notification& n) {
                if (auto* reason = n.info<std::uint64_t>(AudioSession::RouteChangeReasonKey))
                    heard.push_back(*reason);
            });
    }

    std::shared_ptr<MpvMediaPlayer> player;
    std::unique_ptr<AudioRoutes> routes;
    int changes = 0;
    std::vector<std::uint64_t> heard;
    ObserverToken reasons;
};

TEST_F(AudioRoutesTest, realDeviceList_listsTheDefaultFirst_andSelectingSetsTheEnginesDevice) {
    ASSERT_TRUE(waitUntil([&] { return !routes->routes().empty(); }));
    auto list = routes->routes();
    EXPECT_EQ(list.front().name, "auto");
    EXPECT_TRUE(list.front().isDefault);
    EXPECT_TRUE(list.front().selected);
    EXPECT_FALSE(routes->isAlternativeRouteActive());

    auto other = std::find_if(list.begin(), list.end(), [](const AudioRoutes::Route& r) { return !r.isDefault; });
    ASSERT_NE(other, list.end()) << "the engine lists an output besides the default";
    EXPECT_TRUE(routes->hasAlternativeRoute());
    ASSERT_TRUE(routes->select(other->name));
    EXPECT_EQ(routes->selectedRoute(), other->name);
    EXPECT_TRUE(routes->isAlternativeRouteActive());
    EXPECT_GE(changes, 2);

    auto refused = routes->select("no-such-device");
    ASSERT_FALSE(refused);
    EXPECT_EQ(routes->selectedRoute(), other->name);
    EXPECT_TRUE(heard.empty());
}

TEST_F(AudioRoutesTest, selectedDeviceVanishing_pausesFallsBackAndPostsOldDeviceUnavailable) {
    using Device = MpvMediaPlayer::AudioDevice;
    player->simulateAudioDeviceList({{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}});
    ASSERT_TRUE(routes->select("pulse/speakers"));
    player->setRate(1.0);

    // Headphones plugged in: a new route, nothing paused.
    player->simulateAudioDeviceList(
        {{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}, {"pulse/headphones", "Headphones"}});
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(player->rate(), 1.0);
    ASSERT_TRUE(routes->select("pulse/headphones"));

    // And pulled out again.
    player->simulateAudioDeviceList(std::vector<Device>{{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}});
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(routes->selectedRoute(), "auto");
    EXPECT_FALSE(routes->isAlternativeRouteActive());
    EXPECT_TRUE(routes->hasAlternativeRoute());

    // An unselected device leaving changes no playback.
    player->setRate(1.0);
    player->simulateAudioDeviceList(std::vector<Device>{{"auto", "Autoselect device"}});
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(player->rate(), 1.0);
    EXPECT_FALSE(routes->hasAlternativeRoute());
}

TEST_F(AudioRoutesTest, withoutAPlayer_thereAreNoRoutes_andSelectingFails) {
    routes.reset();
    player.reset();
    AudioRoutes orphan(std::shared_ptr<MpvMediaPlayer>{});
    EXPECT_TRUE(orphan.routes().empty());
    EXPECT_FALSE(orphan.hasAlternativeRoute());
    EXPECT_FALSE(orphan.select("auto"));
}

} // namespace
} // namespace quoravel::test
