#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MediaItemArtwork.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteControlCenter.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace quoravel::test {
namespace {

using namespace platform;

class AudioSessionTest : public RunLoopFixture {
protected:
    AudioSessionTest() { AudioSession::sharedInstance().reset(); }
    ~AudioSessionTest() override { AudioSession::sharedInstance().reset(); }
};

TEST_F(AudioSessionTest, notifications_carryNumbersUnderTheirKeys) {
    auto& session = AudioSession::sharedInstance();
    std::vector<Notification> heard;
    auto route = NotificationCenter::defaultCenter().addObserver(
        AudioSession::RouteChangeNotification, &session, [&](const Notification& n) { heard.push_back(n); });
    auto interruption = NotificationCenter::defaultCenter().addObserver(
        AudioSession::InterruptionNotification, &session, [&](const Notification& n) { heard.push_back(n); });

    session.postRouteChange(AudioSessionRouteChangeReason::OldDeviceUnavailable);
    session.postInterruption(AudioSessionInterruptionType::Began);
    session.postInterruption(AudioSessionInterruptionType::Ended, AudioSessionInterruptionOption::ShouldResume);

    ASSERT_EQ(heard.size(), 3u);
    ASSERT_NE(heard[0].info<std::uint64_t>(AudioSession::RouteChangeReasonKey), nullptr);
    EXPECT_EQ(*heard[0].info<std::uint64_t>(AudioSession::RouteChangeReasonKey), 2u);
    EXPECT_EQ(*heard[1].info<std::uint64_t>(AudioSession::InterruptionTypeKey), 1u);
    EXPECT_EQ(heard[1].info<std::uint64_t>(AudioSession::InterruptionOptionKey), nullptr);
    EXPECT_EQ(*heard[2].info<std::uint64_t>(AudioSession::InterruptionTypeKey), 0u);
    EXPECT_EQ(*heard[2].info<std::uint64_t>(AudioSession::InterruptionOptionKey), 1u);
}

TEST_F(AudioSessionTest, scriptedFailure_isReportedAndChangesNothing) {
    auto& session = AudioSession::sharedInstance();
    session.setCategoryFailure(Error(AudioSession::ErrorDomain, 1, "busy"));
    auto refused = session.setCategory(AudioSessionCategory::Playback);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "busy");
    EXPECT_EQ(session.category(), AudioSessionCategory::SoloAmbient);

    session.setCategoryFailure(std::nullopt);
    EXPECT_TRUE(session.setCategory(AudioSessionCategory::Playback));
    session.setActivationFailure(Error(AudioSession::ErrorDomain, 2, "no"));
    EXPECT_FALSE(session.setActive(true));
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(session.category(), AudioSessionCategory::Playback);
    EXPECT_EQ(session.categoryRequests().size(), 2u);
}

class RecordingReceiver : public RemoteControlReceiver {
public:
    void remoteControlReceivedWithEvent(const std::optional<RemoteControlEvent>& event) override {
        if (event)
            subtypes.push_back(event->subtype);
    }
    std::vector<RemoteControlEventSubtype> subtypes;
};

class RemoteControlTest : public RunLoopFixture {
protected:
    RemoteControlTest() { RemoteControlCenter::shared().reset(); }
    ~RemoteControlTest() override { RemoteControlCenter::shared().reset(); }
};

TEST_F(RemoteControlTest, events_reachReceiverOnMainLoopOnlyWhileReceiving) {
    auto& center = RemoteControlCenter::shared();
    auto receiver = std::make_shared<RecordingReceiver>();
    center.setReceiver(receiver);

    center.send({RemoteControlEventSubtype::Play});
    drain();
    EXPECT_TRUE(receiver->subtypes.empty()) << "not receiving yet";

    center.beginReceivingRemoteControlEvents();
    std::thread headset([&] {
        center.send({RemoteControlEventSubtype::TogglePlayPause});
        center.send({RemoteControlEventSubtype::NextTrack});
    });
    headset.join();
    EXPECT_TRUE(receiver->subtypes.empty()) << "delivered on the loop, not the sender's thread";
    drain();
    EXPECT_EQ(receiver->subtypes, (std::vector<RemoteControlEventSubtype>{RemoteControlEventSubtype::TogglePlayPause,
                                                                          RemoteControlEventSubtype::NextTrack}));

    // A receiver that is gone hears nothing, and nothing breaks.
    center.send({RemoteControlEventSubtype::Pause});
    receiver.reset();
    drain();
}

TEST(NowPlayingInfoCenterTest, publishing_replacesWholeEntryAndAnnouncesIt) {
    auto& center = NowPlayingInfoCenter::defaultCenter();
    center.reset();
    int announced = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(
        NowPlayingInfoCenter::DidChangeNotification, &center, [&](const Notification&) { ++announced; });

    auto artwork = std::make_shared<MediaItemArtwork>(std::string("640wx640h"));
    center.setNowPlayingInfo(NowPlayingInfo{{MediaItemPropertyTitle, std::string("Mix")},
                                            {MediaItemPropertyArtwork, artwork},
                                            {NowPlayingInfoPropertyPlaybackRate, 1.0}});
    center.setNowPlayingInfo(NowPlayingInfo{{MediaItemPropertyTitle, std::string("Next")}});

    ASSERT_TRUE(center.nowPlayingInfo().has_value());
    const auto& info = *center.nowPlayingInfo();
    EXPECT_EQ(info.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(info.at(MediaItemPropertyTitle)), "Next");
    EXPECT_EQ(center.publicationCount(), 2u);
    EXPECT_EQ(announced, 2);
    ASSERT_NE(artwork->image<std::string>(), nullptr);
    EXPECT_EQ(*artwork->image<std::string>(), "640wx640h");
    center.reset();
}

} // namespace
} // namespace quoravel::test
