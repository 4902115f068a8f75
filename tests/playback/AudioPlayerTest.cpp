#include "playback/AudioPlayer.h"
#include "platform/media/AudioSession.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

using namespace quoravel;
using platform::MediaPlayerStatus;

namespace {

// The wrapper over the scripted media backend, stepped on a virtual clock;
// records every state it announced.
class AudioPlayerTest : public test::RunLoopFixture {
protected:
    AudioPlayerTest() {
        platform::AudioSession::sharedInstance().reset();
        states = platform::NotificationCenter::defaultCenter().addObserver(
            AudioPlayer::StateDidChangeNotification, player.get(),
            [this](const platform::Notification&) { announced.push_back(player->internalState()); });
        progress = platform::NotificationCenter::defaultCenter().addObserver(
            AudioPlayer::DidProgressNotification, player.get(), [this](const platform::Notification&) { ++ticks; });
        finished = platform::NotificationCenter::defaultCenter().addObserver(
            AudioPlayer::DidFinishPlayingNotification, player.get(),
            [this](const platform::Notification&) { ++ends; });
    }

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<AudioPlayer> player = AudioPlayer::create(media);
    std::vector<AudioState> announced;
    int ticks = 0;
    int ends = 0;
    platform::ObserverToken states, progress, finished;
};

TEST_F(AudioPlayerTest, loadAtZero_becomesPlayingAndFirstTickCountsAsProgress) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    EXPECT_EQ(player->internalState(), AudioState::PreparingToPlay);
    media->makeItemReady(60);
    EXPECT_EQ(player->internalState(), AudioState::Playing);
    EXPECT_EQ(media->rate(), 1.0);
    EXPECT_EQ(player->duration(), 60);
    advanceSeconds(0.5);
    EXPECT_EQ(ticks, 1) << "a clock at 0.0 is above the initial -0.1";
}

TEST_F(AudioPlayerTest, stalledTick_promotesStraightBackWithTwoPlayingAnnouncements) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    media->makeItemReady(60);
    advanceSeconds(0.5); // progress 0.0 > -0.1
    announced.clear();
    advanceSeconds(0.5); // the clock stood still (scripted clock does not move)
    EXPECT_EQ(announced, (std::vector<AudioState>{AudioState::Playing, AudioState::Playing}));
    EXPECT_EQ(player->internalState(), AudioState::Playing);
    media->advanceClock(0.5);
    announced.clear();
    advanceSeconds(0.5);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(ticks, 2);
}

TEST_F(AudioPlayerTest, timerRunsOnlyWhilePlaybackIsWanted) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    media->makeItemReady(60);
    EXPECT_TRUE(player->hasProgressTimer());
    player->pause();
    EXPECT_FALSE(player->hasProgressTimer());
    advanceSeconds(5);
    EXPECT_EQ(ticks, 0);
    player->play();
    EXPECT_TRUE(player->hasProgressTimer());
}

TEST_F(AudioPlayerTest, startPosition_seeksOnReadinessAndPlaysWhenSeekCompletes) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 600, true);
    EXPECT_EQ(player->progress(), 600);
    media->makeItemReady(3600);
    EXPECT_EQ(player->internalState(), AudioState::PreparingToPlay);
    EXPECT_EQ(media->runningSeekTarget(), 600.0);
    ASSERT_TRUE(media->completeSeek());
    EXPECT_EQ(player->internalState(), AudioState::Playing);
    EXPECT_EQ(player->progress(), 600);
}

TEST_F(AudioPlayerTest, startPositionGivenBeforeMediaPlayerIsReady_isKeptUntilSeekCanBeIssued) {
    media->setPlayerStatus(MediaPlayerStatus::Unknown);
    player->load("http://127.0.0.1/a.wav", std::nullopt, 600, true);
    media->makeItemReady(3600);
    EXPECT_FALSE(media->hasRunningSeek());
    EXPECT_EQ(player->internalState(), AudioState::PreparingToPlay);
    EXPECT_EQ(media->rate(), 0.0) << "must not start from the beginning";
    EXPECT_EQ(player->progress(), 600);
    advanceSeconds(1.0);
    EXPECT_EQ(player->internalState(), AudioState::PreparingToPlay);
    media->setPlayerStatus(MediaPlayerStatus::ReadyToPlay);
    advanceSeconds(0.5);
    ASSERT_TRUE(media->hasRunningSeek());
    EXPECT_EQ(media->runningSeekTarget(), 600.0);
    media->completeSeek();
    EXPECT_EQ(player->internalState(), AudioState::Playing);
    EXPECT_EQ(player->progress(), 600);
}

TEST_F(AudioPlayerTest, pauseWhilePreparing_endsPausedOnReadiness) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    player->pause();
    EXPECT_EQ(player->internalState(), AudioState::PreparingToPause);
    media->makeItemReady(60);
    EXPECT_EQ(player->internalState(), AudioState::Paused);
}

TEST_F(AudioPlayerTest, routeLost_pausesOnlyWhilePlaying) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, false);
    media->makeItemReady(60);
    ASSERT_EQ(player->internalState(), AudioState::Paused);
    announced.clear();
    platform::AudioSession::sharedInstance().postRouteChange(
        platform::AudioSessionRouteChangeReason::OldDeviceUnavailable);
    EXPECT_TRUE(announced.empty());
    player->play();
    platform::AudioSession::sharedInstance().postRouteChange(platform::AudioSessionRouteChangeReason::NewDeviceAvailable);
    EXPECT_EQ(player->internalState(), AudioState::Playing);
    platform::AudioSession::sharedInstance().postRouteChange(
        platform::AudioSessionRouteChangeReason::OldDeviceUnavailable);
    EXPECT_EQ(player->internalState(), AudioState::Paused);
}

TEST_F(AudioPlayerTest, itemEndAndFailure) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    media->makeItemReady(2);
    media->playToEnd();
    EXPECT_EQ(player->internalState(), AudioState::Paused);
    EXPECT_EQ(ends, 1);
    player->clear();
    EXPECT_EQ(player->duration(), 2) << "clear keeps the item";
    player->play();
    EXPECT_EQ(player->internalState(), AudioState::Empty);
    media->playToEnd();
    EXPECT_EQ(ends, 2) << "the end is posted also from Empty";
    EXPECT_EQ(player->internalState(), AudioState::Empty);

    player->load("http://127.0.0.1/b.wav", std::nullopt, 0, true);
    media->failItem(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::LoadingFailed));
    EXPECT_EQ(player->internalState(), AudioState::Empty);
}

// A stream that fails mid-item reaches the wrapper as the item's failure:
// playback stops and nothing reports the end of the item.
TEST_F(AudioPlayerTest, streamFailsWhilePlaying_emptiesWithoutAnEnd) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    media->makeItemReady(60);
    ASSERT_EQ(player->internalState(), AudioState::Playing);
    media->advanceClock(20);
    advanceSeconds(AudioPlayer::kTickSeconds);
    media->failItem(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::StreamFailed,
                                    "the media stopped arriving"));
    EXPECT_EQ(player->internalState(), AudioState::Empty);
    EXPECT_EQ(media->rate(), 0.0);
    EXPECT_FALSE(player->hasProgressTimer());
    advanceSeconds(5);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(player->internalState(), AudioState::Empty);
}

} // namespace

TEST(AudioState, rawValuesMatchCaseNamesExactly) {
    EXPECT_EQ(audioStateFromRaw("PreparingToPause"), AudioState::PreparingToPause);
    for (const char* bad : {"playing", "", "PreparingTo", "Empty "})
        EXPECT_FALSE(audioStateFromRaw(bad)) << bad;
    for (auto s : {AudioState::Playing, AudioState::Paused, AudioState::PreparingToPlay, AudioState::PreparingToPause,
                   AudioState::Empty})
        EXPECT_EQ(audioStateFromRaw(rawValue(s)), s);
}
