/*
 * Checks which listens the local player reports and how the messenger hands playback from one
 * player to another. The tests push the scripted media through its steps by hand (item ready,
 * clock advanced, seek completed), and the player turns these into states, start events and play
 * records. MessengerTest reuses that setup and adds a second scripted player, so a handover can be
 * followed in both directions. Media time and test time are advanced separately, which is how a
 * stall is produced.
 */
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "logging/LoggerTestSupport.h"
#include "records/StreamScrambleKey.h"
#include "platform/media/AudioSession.h"
#include "platform/media/ScriptedMediaPlayer.h"

#include <gtest/gtest.h>

using namespace quoravel;
using json = nlohmann::json;

namespace {

StreamInfo streams(const std::string& hls, const std::string& plain) {
    // An empty argument becomes std::nullopt instead of being parsed, so a test can offer just one
    // of the two streams.
    return StreamInfo(hls.empty() ? std::nullopt : platform::Url::parse(hls),
                      plain.empty() ? std::nullopt : platform::Url::parse(plain));
}

// The local player over the scripted media backend, reporting to a real
// ReportingLogger whose records the test reads back.
class LocalPlayerTest : public test::LoggerFixture {
protected:
    LocalPlayerTest() {
        uploader->mode = test::ScriptedLogUploader::Mode::AcceptAtOnce;
        // The audio session is a process-wide singleton; without the reset, a category or active
        // flag left by an earlier test could satisfy the checks in
        // loadPrefersHlsAndStartsListenWhenPlaying.
        platform::AudioSession::sharedInstance().reset();
    }
    // Collects records from both places they can be: those already pushed to the uploader, then
    // those still pending in the logger. The callback fills a local by reference, so this relies
    // on requestLogs calling it before it returns.
    json reports() {
        json all = json::array();
        for (const auto& push : uploader->pushes)
            for (const auto& record : push.records)
                all.push_back(record);
        logger->requestLogs([&](const json& pending) {
            for (const auto& record : pending)
                all.push_back(record);
        });
        return all;
    }
    void loadA(long long start = 0, bool play = true) {
        local->load(streams("http://127.0.0.1/a.m3u8", "http://127.0.0.1/a.wav"), "1", "/u/a/", start,
                    {{"pref", "x"}}, play);
    }

    // Declaration order matters here: the wrapper is built from the media, and the local player
    // from the logger and the wrapper.
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<AudioPlayer> wrapper = AudioPlayer::create(media);
    std::shared_ptr<ReportingAudioPlayerLocal> local = std::make_shared<ReportingAudioPlayerLocal>(logger, wrapper);
};

TEST_F(LocalPlayerTest, loadPrefersHlsAndStartsListenWhenPlaying) {
    loadA();
    ASSERT_NE(media->currentItem(), nullptr);
    EXPECT_EQ(media->currentItem()->url(), "http://127.0.0.1/a.m3u8");
    // Loading alone does not begin a listen; the start event appears once the item is ready and
    // plays.
    EXPECT_FALSE(logger->reportingStartEvent());
    media->makeItemReady(600);
    ASSERT_TRUE(logger->reportingStartEvent());
    EXPECT_EQ(logger->reportingStartEvent()->at("ping_uuid"), *local->pingUUID());
    // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(local->pingUUID()->size(), 36u);
    EXPECT_EQ(platform::AudioSession::sharedInstance().category(), platform::AudioSessionCategory::Playback);
    EXPECT_TRUE(platform::AudioSession::sharedInstance().isActive());
}

TEST_F(LocalPlayerTest, stallDoesNotReplaceRunningListen_playTimeBeforeStallIsReported) {
    loadA();
    media->makeItemReady(600);
    // 20 steps of 0.5 s make the 10 s expected below. Both clocks move together, so the player
    // sees steady progress.
    for (int i = 0; i < 20; ++i) { // 10 s of play
        media->advanceClock(0.5);
        advanceSeconds(0.5);
    }
    advanceSeconds(0.5); // the clock stands still: a stall, promoted straight back
    advanceSeconds(0.5);
    ASSERT_EQ(local->state(), AudioState::Playing);
    local->pause();
    auto records = reports();
    // A single record shows that the stall did not split the listen in two. Its play time is 10,
    // not 11, because the two half seconds in which the media clock stood still do not count.
    ASSERT_EQ(records.size(), 1u) << records.dump();
    EXPECT_EQ(records[0]["play_seconds"], 10);
    EXPECT_EQ(records[0]["start_seconds"], 0);
}

TEST_F(LocalPlayerTest, loadingBWhileAPlays_endsAWithItsPlayTimeAndBGetsNewPing) {
    loadA();
    media->makeItemReady(600);
    for (int i = 0; i < 10; ++i) {
        media->advanceClock(0.5);
        advanceSeconds(0.5);
    }
    // Copied before the load, since B gets a ping of its own and the player no longer gives A's.
    auto pingA = *local->pingUUID();
    // No pause comes first: the load itself has to close A's listen and report its 10 steps of 0.5
    // s as 5 s. With no HLS stream given, the player falls back to the plain URL.
    local->load(streams("", "http://127.0.0.1/b.wav"), "2", "/u/b/", 0, {}, true);
    EXPECT_EQ(media->currentItem()->url(), "http://127.0.0.1/b.wav");
    auto records = reports();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["setwave_key"], "/u/a/");
    EXPECT_EQ(records[0]["play_seconds"], 5);
    media->makeItemReady(60);
    EXPECT_NE(*local->pingUUID(), pingA);
    EXPECT_EQ(logger->reportingStartEvent()->at("setwave_key"), "/u/b/");
}

TEST_F(LocalPlayerTest, loadWithoutPlayAndStart_sendsNoStartUntilPlay) {
    loadA(120, false);
    media->makeItemReady(600);
    // A start of 120 needs a seek, which the scripted media leaves open until the test completes
    // it.
    ASSERT_TRUE(media->completeSeek());
    EXPECT_EQ(local->state(), AudioState::Paused);
    EXPECT_FALSE(logger->reportingStartEvent());
    local->play();
    ASSERT_TRUE(logger->reportingStartEvent());
    // The listen counts from the loaded start position, not from 0.
    EXPECT_EQ(logger->reportingStartEvent()->at("start_seconds"), 120);
}

TEST_F(LocalPlayerTest, streamInfoWithoutUrls_leavesPlayerEmpty) {
    local->load(StreamInfo(), "1", "/u/a/", 0, {}, true);
    EXPECT_EQ(local->state(), AudioState::Empty);
    // The item's info is kept even though there is nothing to play and the state stays Empty.
    EXPECT_TRUE(local->audioInfo());
}

// A second player standing where the cast player will: records its loads.
class ScriptedReportingPlayer final : public ReportingAudioPlayer {
public:
    const std::string& StateDidChangeNotificationName() const override { return names[0]; }
    const std::string& DidProgressNotificationName() const override { return names[1]; }
    const std::string& DidFinishPlayingNotificationName() const override { return names[2]; }
    const std::string& ErrorNotificationName() const override { return names[3]; }
    AudioState state() const override { return state_; }
    long long progress() const override { return progress_; }
    long long duration() const override { return 0; }
    std::optional<AudioInfo> audioInfo() const override { return info_; }
    void play() override { state_ = AudioState::Playing; }
    // Each call is counted, but the state changes only from Playing, so pausing an empty or paused
    // player leaves it as it was.
    void pause() override { ++pauses; if (state_ == AudioState::Playing) state_ = AudioState::Paused; }
    void seekTo(long long s) override { progress_ = s; }
    void load(const StreamInfo& si, const std::string& id, const std::string& key, long long start,
              const nlohmann::json::object_t& situation, bool play) override {
        loads.push_back({id, key, start, play});
        info_ = AudioInfo{id, si, situation, key};
        // Progress begins at the start position, so the messenger reads a sensible position even
        // if the test never moves it.
        progress_ = start;
        state_ = play ? AudioState::Playing : AudioState::Paused;
    }
    void clear() override { state_ = AudioState::Empty; }
    struct Load {
        std::string id, key;
        long long start;
        bool play;
    };
    std::vector<Load> loads;
    int pauses = 0;
    long long progress_ = 0;
    AudioState state_ = AudioState::Empty;
    std::optional<AudioInfo> info_;
    // Kept as members because the getters return references; those stay valid as long as the
    // player lives.
    std::string names[4] = {"CastStateDidChange", "CastDidProgress", "CastDidFinishPlaying", "CastError"};
};

class MessengerTest : public LocalPlayerTest {
protected:
    MessengerTest() {
        // Listens to the messenger's own notification rather than a player's, so the counter rises
        // only for progress that the messenger passes on. The messenger exists by now, as members
        // are initialised before the constructor body.
        progressToken = platform::NotificationCenter::defaultCenter().addObserver(
            messenger->DidProgressNotificationName(), messenger.get(),
            [this](const platform::Notification&) { ++relayedProgress; });
    }
    std::shared_ptr<ReportingAudioPlayerMessenger> messenger = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<ScriptedReportingPlayer> cast = std::make_shared<ScriptedReportingPlayer>();
    int relayedProgress = 0;
    // Declared last, so it is destroyed before the messenger and the counter that its callback
    // uses.
    platform::ObserverToken progressToken;
};

TEST_F(MessengerTest, castingWhilePlaying_handsItemAndPositionOver) {
    loadA(754);
    media->makeItemReady(3600);
    media->completeSeek();
    ASSERT_EQ(local->state(), AudioState::Playing);
    int disconnects = 0;
    messenger->disconnectCastDevice = [&] { ++disconnects; };
    messenger->castToPlayer(cast);
    EXPECT_EQ(local->state(), AudioState::Paused);
    EXPECT_EQ(disconnects, 1);
    ASSERT_EQ(cast->loads.size(), 1u);
    EXPECT_EQ(cast->loads[0].key, "/u/a/");
    // 754 is the position the local player was loaded and sought to; the cast player takes over
    // from there, playing, because the local one was playing.
    EXPECT_EQ(cast->loads[0].start, 754);
    EXPECT_TRUE(cast->loads[0].play);
    // One observer for each of the four notification names of a player. Observers left on the
    // local player would raise the count to 8.
    EXPECT_EQ(messenger->observerCount(), 4u);

    platform::NotificationCenter::defaultCenter().post(local->DidProgressNotificationName(), local.get());
    EXPECT_EQ(relayedProgress, 0) << "the local player is no longer relayed";
    platform::NotificationCenter::defaultCenter().post(cast->DidProgressNotificationName(), cast.get());
    EXPECT_EQ(relayedProgress, 1);

    // Moves the cast player on, so that 1200 can only have come from it and not from the old local
    // position of 754.
    cast->progress_ = 1200;
    messenger->stopCasting();
    EXPECT_EQ(messenger->selectedReportingAudioPlayer(), local);
    // The local player has loaded the item again and waits for its media, yet it already gives the
    // handed-over position as its progress.
    EXPECT_EQ(local->state(), AudioState::PreparingToPlay);
    EXPECT_EQ(local->progress(), 1200);
}

TEST_F(MessengerTest, castingWithNothingLoaded_onlySwitches) {
    messenger->castToPlayer(cast);
    EXPECT_EQ(messenger->selectedReportingAudioPlayer(), cast);
    // Without an item there is nothing to hand over, so the selection changes but no load is made.
    EXPECT_TRUE(cast->loads.empty());
    EXPECT_EQ(local->state(), AudioState::Empty);
}

} // namespace
