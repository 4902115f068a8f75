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
        failed = platform::NotificationCenter::defaultCenter().addObserver(
            AudioPlayer::ErrorNotification, player.get(), [this](const platform::Notification&) {
                // The state is already the one the screens will show.
                failures.push_back(player->internalState());
            });
    }

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<AudioPlayer> player = AudioPlayer::create(media);
    std::vector<AudioState> announced;
    int ticks = 0;
    int ends = 0;
    std::vector<AudioState> failures;
    platform::ObserverToken states, progress, finished, failed;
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
    EXPECT_EQ(player->internalState(), AudioState::Paused);
    EXPECT_EQ(failures, std::vector<AudioState>{AudioState::Paused});
    EXPECT_EQ(ends, 2);
}

// A stream that fails mid-item reaches the wrapper as the item's failure:
// playback stops where it was and nothing reports the end of the item.
TEST_F(AudioPlayerTest, streamFailsWhilePlaying_pausesWithoutAnEnd) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    media->makeItemReady(60);
    ASSERT_EQ(player->internalState(), AudioState::Playing);
    media->advanceClock(20);
    advanceSeconds(AudioPlayer::kTickSeconds);
    media->failItem(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::StreamFailed,
                                    "the media stopped arriving"));
    EXPECT_EQ(player->internalState(), AudioState::Paused);
    EXPECT_EQ(media->rate(), 0.0);
    EXPECT_FALSE(player->hasProgressTimer());
    EXPECT_EQ(player->progress(), 20) << "where it stopped";
    advanceSeconds(5);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(player->internalState(), AudioState::Paused);
    ASSERT_TRUE(player->failure());
    EXPECT_EQ(player->failure()->code, platform::MediaItem::StreamFailed);
}

// A failed item shows as not playing on every screen (Paused, the play
// button), says why once, and a play is another try from where it stopped.
struct FailureCase {
    const char* name;
    long long startSeconds;
    bool playOnLoad;
    double playedSeconds; // before the failure; 0: it failed while loading
    long long resumeAt;
    // A missing output is news only once the listener asks to play.
    bool noticed = true;
};

class AudioPlayerFailureTest : public AudioPlayerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AudioPlayerFailureTest, failedItem_pausedWithOneErrorNotice_playLoadsItAgainFromWhereItStopped) {
    const auto& c = GetParam();
    player->load("http://127.0.0.1/a.wav", std::nullopt, c.startSeconds, c.playOnLoad);
    if (c.playedSeconds > 0) {
        media->makeItemReady(600);
        if (media->hasRunningSeek())
            media->completeSeek();
        media->advanceClock(c.playedSeconds);
        advanceSeconds(AudioPlayer::kTickSeconds);
    }
    announced.clear();
    media->failItem(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::AudioOutputFailed,
                                    "no sound output could be opened"));
    EXPECT_EQ(player->internalState(), AudioState::Paused);
    EXPECT_EQ(failures, c.noticed ? std::vector<AudioState>{AudioState::Paused} : std::vector<AudioState>{});
    EXPECT_EQ(media->rate(), 0.0);
    EXPECT_FALSE(player->hasProgressTimer());
    EXPECT_EQ(player->progress(), c.resumeAt);
    ASSERT_TRUE(player->failure());
    EXPECT_EQ(player->failure()->code, platform::MediaItem::AudioOutputFailed);

    // Pausing a paused item changes nothing; a tick never comes.
    player->pause();
    advanceSeconds(5);
    EXPECT_EQ(player->internalState(), AudioState::Paused);
    EXPECT_EQ(failures.size(), c.noticed ? 1u : 0u);

    const auto itemsBefore = media->replacedItems().size();
    player->play();
    ASSERT_EQ(media->replacedItems().size(), itemsBefore + 1) << "play loads the item again";
    EXPECT_EQ(media->replacedItems().back()->url(), "http://127.0.0.1/a.wav");
    EXPECT_EQ(player->internalState(), AudioState::PreparingToPlay);
    EXPECT_FALSE(player->failure());
    media->makeItemReady(600);
    if (c.resumeAt > 0) {
        EXPECT_EQ(media->runningSeekTarget(), double(c.resumeAt));
        media->completeSeek();
    }
    EXPECT_EQ(player->internalState(), AudioState::Playing);
    EXPECT_EQ(player->progress(), c.resumeAt);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AudioPlayerFailureTest,
    ::testing::Values(FailureCase{"WhileLoadingToPlay", 0, true, 0, 0},
                      FailureCase{"WhileLoadingPaused", 0, false, 0, 0, false},
                      FailureCase{"BeforeReachingItsStart", 300, true, 0, 300},
                      FailureCase{"AfterPlayingAWhile", 0, true, 42.4, 42},
                      FailureCase{"AfterPlayingFromAStart", 100, true, 7, 107}),
    [](const auto& info) { return std::string(info.param.name); });

// Loaded paused without a sound output (the queue's entry at start): nothing
// is said until Play, which tries again and says it once.
TEST_F(AudioPlayerTest, noOutputWhileLoadedPaused_saidOnceWhenPlayTriesAgain) {
    const platform::Error noOutput(platform::MediaItem::ErrorDomain, platform::MediaItem::AudioOutputFailed,
                                   "no sound output could be opened");
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, false);
    testing::internal::CaptureStdout();
    media->failItem(noOutput);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(player->internalState(), AudioState::Paused);

    testing::internal::CaptureStdout();
    player->play();
    media->failItem(noOutput);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures, std::vector<AudioState>{AudioState::Paused});
    EXPECT_NE(said.find("no sound output could be opened"), std::string::npos) << said;
    EXPECT_EQ(said.find("no sound output"), said.rfind("no sound output")) << said;

    // Any other failure of an entry loaded paused is told at once.
    failures.clear();
    player->load("http://127.0.0.1/b.wav", std::nullopt, 0, false);
    media->failItem(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::LoadingFailed, "gone"));
    EXPECT_EQ(failures, std::vector<AudioState>{AudioState::Paused});
}

TEST_F(AudioPlayerTest, failedItem_seekOnlyMovesWhereTheNextPlayStarts) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    media->failItem(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::LoadingFailed));
    player->seekTo(90);
    EXPECT_EQ(player->internalState(), AudioState::Paused);
    EXPECT_FALSE(media->hasRunningSeek());
    EXPECT_EQ(player->progress(), 90);
    player->play();
    media->makeItemReady(600);
    EXPECT_EQ(media->runningSeekTarget(), 90.0);
}

TEST_F(AudioPlayerTest, itemFailsDuringASeek_theSeeksTargetIsWhereTheNextPlayStarts) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    media->makeItemReady(600);
    media->advanceClock(50);
    player->seekTo(200);
    ASSERT_TRUE(media->hasRunningSeek());
    media->failItem(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::StreamFailed));
    drain(); // the cancelled seek's completion
    EXPECT_EQ(player->internalState(), AudioState::Paused);
    EXPECT_EQ(player->progress(), 200);
    player->play();
    media->makeItemReady(600);
    EXPECT_EQ(media->runningSeekTarget(), 200.0);
}

TEST_F(AudioPlayerTest, clearedPlayer_stillLoadingItemFails_staysEmptyAndSaysNothing) {
    player->load("http://127.0.0.1/a.wav", std::nullopt, 0, true);
    player->clear();
    media->failItem(platform::Error(platform::MediaItem::ErrorDomain, platform::MediaItem::LoadingFailed));
    EXPECT_EQ(player->internalState(), AudioState::Empty);
    EXPECT_TRUE(failures.empty());
    player->play();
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
