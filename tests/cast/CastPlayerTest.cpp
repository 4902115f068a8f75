#include "cast/CastPlayback.h"
#include "cast/ReportingAudioPlayerCast.h"
#include "playback/AudioPlayer.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioSession.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "cast/CastTestSupport.h"

#include <gtest/gtest.h>

namespace quoravel {
namespace {

using nlohmann::json;
using State = CastDeviceManager::State;

StreamInfo streams() {
    return StreamInfo(platform::Url::parse("http://127.0.0.1/a.m3u8"), platform::Url::parse("http://127.0.0.1/a.wav"));
}

// The facade over a local player on the scripted media backend, and the
// connection to the fake receiver running our scripted application.
class CastPlayerTest : public test::CastFixture {
protected:
    CastPlayerTest() {
        uploader->mode = test::ScriptedLogUploader::Mode::AcceptAtOnce;
        platform::AudioSession::sharedInstance().reset();
        CastPlayback::install(*facade, manager);
        auto& center = platform::NotificationCenter::defaultCenter();
        stateToken = center.addObserver(facade->StateDidChangeNotificationName(), facade.get(),
                                        [this](const platform::Notification&) { relayedStates.push_back(facade->state()); });
        progressToken = center.addObserver(facade->DidProgressNotificationName(), facade.get(),
                                           [this](const platform::Notification&) { ++relayedProgress; });
    }

    void playLocallyAt(long long seconds) {
        local->load(streams(), "1", "/u/a/", seconds, {{"p_ref", "home"}}, true);
        media->makeItemReady(3600);
        media->completeSeek();
        ASSERT_EQ(local->state(), AudioState::Playing);
    }
    std::shared_ptr<ReportingAudioPlayerCast> castAndWaitUntilPlaying() {
        auto cast = CastPlayback::castToDevice(*facade, fake.receiver(), manager);
        EXPECT_TRUE(waitUntil([&] { return cast->state() == AudioState::Playing; }));
        return cast;
    }
    std::size_t positionRequests() { return receivedOfType("getPosition").size(); }

    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::vector<AudioState> relayedStates;
    int relayedProgress = 0;
    platform::ObserverToken stateToken, progressToken;
};

TEST_F(CastPlayerTest, castingWhilePlaying_loadsOnReceiverAtPositionWithTokenAndReportsPlaying) {
    playLocallyAt(754);
    application.set(754, 3600);
    auto cast = CastPlayback::castToDevice(*facade, fake.receiver(), manager);
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), cast);
    EXPECT_EQ(local->state(), AudioState::Paused);
    EXPECT_EQ(manager->state(), State::connecting);
    EXPECT_TRUE(manager->hasRunOnConnected()) << "the load waits for the connection";

    ASSERT_TRUE(waitUntil([&] { return cast->state() == AudioState::Playing; }));
    auto loads = receivedOfType("load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]["data"]["start_seconds"], 754);
    EXPECT_EQ(loads[0]["data"]["url"], "/u/a/");
    EXPECT_EQ(loads[0]["data"]["access_token"], "token-123");
    EXPECT_EQ(loads[0]["data"]["situation"], (json{{"p_ref", "home"}}));
    EXPECT_EQ(loads[0]["data"]["stream_info"], streams().jsonObject());
    ASSERT_TRUE(cast->audioInfo());
    EXPECT_EQ(cast->audioInfo()->key, "/u/a/");
    EXPECT_EQ(facade->state(), AudioState::Playing);
    EXPECT_EQ(relayedStates.back(), AudioState::Playing) << "the cast player's state reaches the facade's observers";

    // The report restarts the estimate: position and duration are read.
    ASSERT_TRUE(waitUntil([&] { return cast->duration() == 3600; }));
    EXPECT_EQ(cast->progress(), 754);
}

TEST_F(CastPlayerTest, estimate_ticksEverySecondAndReReadsAtMultiplesOf20) {
    playLocallyAt(15);
    application.set(15, 3600);
    auto cast = castAndWaitUntilPlaying();
    ASSERT_TRUE(waitUntil([&] { return cast->duration() == 3600; }));
    ASSERT_EQ(cast->progress(), 15);
    std::size_t requests = positionRequests();

    int before = relayedProgress;
    advanceSeconds(1);
    EXPECT_EQ(cast->progress(), 16);
    EXPECT_EQ(relayedProgress, before + 1);
    advanceSeconds(3);
    EXPECT_EQ(cast->progress(), 19);
    drain();
    EXPECT_EQ(positionRequests(), requests);

    // The receiver is a little behind; the tick to 20 asks it.
    application.set(18.7, 3600);
    advanceSeconds(1);
    ASSERT_TRUE(waitUntil([&] { return cast->progress() == 18; })) << "the reply replaces the estimate, whole seconds";
    EXPECT_EQ(positionRequests(), requests + 1);
}

TEST_F(CastPlayerTest, estimate_capsAtDurationAndReReadsWhileCapped) {
    playLocallyAt(298);
    application.set(298, 300);
    application.answerRequests = true;
    auto cast = castAndWaitUntilPlaying();
    ASSERT_TRUE(waitUntil([&] { return cast->duration() == 300 && cast->progress() == 298; }));
    application.answerRequests = false;
    std::size_t requests = positionRequests();
    advanceSeconds(1);
    advanceSeconds(1);
    EXPECT_EQ(cast->progress(), 300);
    advanceSeconds(1);
    EXPECT_EQ(cast->progress(), 300);
    ASSERT_TRUE(waitUntil([&] { return positionRequests() == requests + 2; }));
}

TEST_F(CastPlayerTest, stoppedReport_stopsTimer_playingTwice_postsOnceButRequestsTwice) {
    playLocallyAt(100);
    application.set(100, 3600);
    auto cast = castAndWaitUntilPlaying();
    ASSERT_TRUE(waitUntil([&] { return cast->duration() == 3600; }));
    std::size_t notices = relayedStates.size();
    std::size_t requests = positionRequests();
    std::size_t durations = receivedOfType("getDuration").size();
    // No replies from here on, so none can land between the ticks below.
    application.answerRequests = false;

    fake.sendFromApplication(test::kCastNamespace, R"({"type":"play_state","data":"playing"})");
    ASSERT_TRUE(waitUntil([&] { return positionRequests() == requests + 1; }));
    ASSERT_TRUE(waitUntil([&] { return receivedOfType("getDuration").size() == durations + 1; }));
    EXPECT_EQ(relayedStates.size(), notices);
    long long at = cast->progress();
    advanceSeconds(1);
    EXPECT_EQ(cast->progress(), at + 1) << "one timer, not two";

    fake.sendFromApplication(test::kCastNamespace, R"({"type":"play_state","data":"stopped"})");
    ASSERT_TRUE(waitUntil([&] { return cast->state() == AudioState::Paused; }));
    EXPECT_FALSE(cast->isEstimating());
    advanceSeconds(5);
    EXPECT_EQ(cast->progress(), at + 1);
}

TEST_F(CastPlayerTest, stopCasting_bringsPlaybackBackAtEstimateAndStopsTheCastPlayer) {
    playLocallyAt(1190);
    application.set(1190, 3600);
    std::weak_ptr<ReportingAudioPlayerCast> weak;
    {
        auto cast = castAndWaitUntilPlaying();
        ASSERT_TRUE(waitUntil([&] { return cast->duration() == 3600; }));
        application.answerRequests = false;
        advanceSeconds(10);
        ASSERT_EQ(cast->progress(), 1200);
        weak = cast;
    }
    CastPlayback::stopCasting(*facade);
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), local);
    EXPECT_EQ(manager->state(), State::notConnected);
    EXPECT_EQ(local->progress(), 1200);
    EXPECT_EQ(local->state(), AudioState::PreparingToPlay);
    EXPECT_TRUE(weak.expired()) << "the cast player is released with its timer";

    // A position request sent before the stop can still be on its way to the
    // receiver (on a loaded machine it was, and was counted as one sent after
    // it); the receiver has read everything sent once it sees the close.
    ASSERT_TRUE(waitUntil([&] { return fake.openConnections() == 0; }));
    std::size_t requests = positionRequests();
    int progress = relayedProgress;
    advanceSeconds(60);
    drain();
    EXPECT_EQ(positionRequests(), requests) << "no getPosition after casting stopped";
    EXPECT_EQ(relayedProgress, progress);
}

TEST_F(CastPlayerTest, deselectedPlayerStillHeld_neverTicksNorHearsTheNextReceiver) {
    playLocallyAt(50);
    application.set(50, 3600);
    auto first = castAndWaitUntilPlaying();
    test::FakeCastReceiver other{{test::kCastApp}};
    test::ScriptedReceiverApplication otherApplication{other};
    otherApplication.set(50, 3600);
    // Casting elsewhere while something (a screen) still holds the first player.
    auto second = CastPlayback::castToDevice(*facade, other.receiver("other"), manager);
    EXPECT_FALSE(first->isEstimating());
    ASSERT_TRUE(waitUntil([&] { return second->state() == AudioState::Playing && second->duration() == 3600; }));
    otherApplication.answerRequests = false;
    long long firstProgress = first->progress();
    advanceSeconds(20);
    EXPECT_EQ(first->progress(), firstProgress);
    EXPECT_EQ(second->progress(), 70);
    auto loads = 0;
    for (const auto& e : other.received(test::kCastNamespace))
        loads += json::parse(e.payload).value("type", "") == "load";
    EXPECT_EQ(loads, 1);
}

TEST_F(CastPlayerTest, loadsBeforeConnection_onlyTheLastGoesOut_andWithoutTokenNothing) {
    application.answerRequests = false;
    auto cast = ReportingAudioPlayerCast::make(fake.receiver(), manager);
    cast->load(streams(), "1", "/u/first/", 10, {}, true);
    cast->load(streams(), "2", "/u/second/", 20, {}, true);
    EXPECT_EQ(cast->progress(), 0);
    ASSERT_TRUE(waitUntil([&] { return !receivedOfType("load").empty(); }));
    drain();
    auto loads = receivedOfType("load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]["data"]["url"], "/u/second/");
    EXPECT_EQ(cast->progress(), 20);

    AppProperties::setCurrentAccessToken(std::nullopt);
    cast->load(streams(), "3", "/u/third/", 125, {}, true);
    EXPECT_EQ(cast->progress(), 20);
    EXPECT_EQ(cast->audioInfo()->key, "/u/second/");

    cast->seekTo(60);
    EXPECT_EQ(cast->progress(), 60);
    cast->clear();
    EXPECT_EQ(cast->progress(), 60);
    ASSERT_TRUE(waitUntil([&] { return !receivedOfType("seek").empty(); }));
    EXPECT_EQ(receivedOfType("seek")[0]["data"], 60);
    EXPECT_EQ(receivedOfType("load").size(), 1u);
}

TEST_F(CastPlayerTest, receiverGoesAwayMidSession_castPlayerKeepsItsStateAndFacadeCanReturn) {
    playLocallyAt(300);
    application.set(300, 3600);
    auto cast = castAndWaitUntilPlaying();
    fake.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::notConnected; }));
    EXPECT_EQ(manager->messenger()->pendingRequestCount(), 0u);
    CastPlayback::stopCasting(*facade);
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), local);
    EXPECT_GE(local->progress(), 300);
}

// However the receiver goes away mid-session, playback comes back here,
// paused, at the last position its application reported (the estimate
// ticked on past it unconfirmed); the next Play plays here instead of
// sending "resume" to a session that is gone.
TEST_F(CastPlayerTest, receiverGoesAway_playbackComesBackHerePausedAtLastReportedPosition_andPlayPlaysHere) {
    enum class Loss { ConnectionDropped, ApplicationStopped, ReceiverEnds };
    for (Loss loss : {Loss::ConnectionDropped, Loss::ApplicationStopped, Loss::ReceiverEnds}) {
        SCOPED_TRACE(static_cast<int>(loss));
        auto receiver = std::make_unique<test::FakeCastReceiver>(std::set<std::string>{test::kCastApp});
        test::ScriptedReceiverApplication receiverApplication{*receiver};
        receiverApplication.set(300, 3600);
        playLocallyAt(300);
        // Each receiver has a certificate of its own, pinned under its id.
        const std::string id = "receiver-" + std::to_string(static_cast<int>(loss));
        auto cast = CastPlayback::castToDevice(*facade, receiver->receiver(id), manager);
        ASSERT_TRUE(waitUntil([&] { return cast->state() == AudioState::Playing && cast->duration() == 3600; }));
        receiverApplication.answerRequests = false;
        advanceSeconds(12);
        ASSERT_EQ(cast->progress(), 312);
        const std::size_t resumesBefore = [&] {
            std::size_t n = 0;
            for (const auto& e : receiver->received(test::kCastNamespace))
                n += json::parse(e.payload).value("type", "") == "resume";
            return n;
        }();

        switch (loss) {
        case Loss::ConnectionDropped:
            receiver->dropConnections();
            break;
        case Loss::ApplicationStopped:
            receiver->stopApplication();
            break;
        case Loss::ReceiverEnds:
            receiver.reset();
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return manager->state() == State::notConnected; }));
        EXPECT_EQ(facade->selectedReportingAudioPlayer(), local);
        EXPECT_FALSE(cast->isEstimating());
        EXPECT_EQ(local->audioInfo()->key, "/u/a/");
        media->makeItemReady(3600);
        media->completeSeek();
        EXPECT_EQ(local->state(), AudioState::Paused);
        EXPECT_EQ(local->progress(), 300);
        EXPECT_EQ(facade->state(), AudioState::Paused);

        facade->play();
        EXPECT_EQ(local->state(), AudioState::Playing);
        EXPECT_EQ(media->rate(), 1.0);
        if (receiver) {
            drain();
            std::size_t resumes = 0;
            for (const auto& e : receiver->received(test::kCastNamespace))
                resumes += json::parse(e.payload).value("type", "") == "resume";
            EXPECT_EQ(resumes, resumesBefore) << "Play goes to this device, not the receiver";
        }
        facade->pause();
    }
}

// A receiver whose application stalls while the device itself still answers
// heartbeats: the estimate ticks on, but nothing the receiver says past its
// application's last report confirms any of it. However the session then
// ends (the device hangs and is found out by its missed heartbeats, or it
// closes the connection), playback comes back here at the position the
// application last reported, not at the estimate: the listener is not taken
// past what they never heard.
TEST_F(CastPlayerTest, applicationStallsWhileDeviceAnswersHeartbeats_playbackComesBackAtItsLastReportedPosition) {
    enum class End { DeviceHangs, ConnectionClosed };
    for (End end : {End::DeviceHangs, End::ConnectionClosed}) {
        SCOPED_TRACE(static_cast<int>(end));
        test::FakeCastReceiver receiver{{test::kCastApp}};
        test::ScriptedReceiverApplication receiverApplication{receiver};
        auto withHeartbeats = settings();
        withHeartbeats.sessionOptions.heartbeatInterval = std::chrono::seconds(5);
        withHeartbeats.sessionOptions.missedHeartbeatsAllowed = 3;
        auto connection = CastDeviceManager::make(withHeartbeats);
        CastPlayback::install(*facade, connection);
        playLocallyAt(300);
        receiverApplication.set(300, 3600);
        const std::string id = "stalling-" + std::to_string(static_cast<int>(end));
        auto cast = CastPlayback::castToDevice(*facade, receiver.receiver(id), connection);
        ASSERT_TRUE(waitUntil([&] {
            return cast->state() == AudioState::Playing && cast->duration() == 3600 &&
                   connection->messenger()->pendingRequestCount() == 0;
        }));
        ASSERT_EQ(cast->progress(), 300);

        // Each heartbeat answered before the clock moves on.
        std::size_t beats = 0;
        auto beatAnswered = [&] {
            auto heard = connection->session()->heardCount();
            advanceSeconds(5);
            ++beats;
            return waitUntil([&] { return receiver.pingsReceived() == beats && connection->session()->heardCount() > heard; });
        };
        // The application, a little behind the estimate, answers the re-read
        // 20 s in with 318.
        receiverApplication.set(318, 3600);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(beatAnswered());
        ASSERT_TRUE(waitUntil([&] { return connection->messenger()->pendingRequestCount() == 0; }));
        ASSERT_EQ(cast->progress(), 318);

        // Then it stalls; the device answers four more heartbeats.
        receiverApplication.answerRequests = false;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(beatAnswered());
        ASSERT_EQ(cast->progress(), 338);

        if (end == End::DeviceHangs) {
            // Three heartbeats in a row go unanswered: the session ends.
            receiver.setFrozen(true);
            advanceSeconds(21);
        } else {
            receiver.dropConnections();
        }
        ASSERT_TRUE(waitUntil([&] { return connection->state() == State::notConnected; }));
        EXPECT_EQ(facade->selectedReportingAudioPlayer(), local);
        EXPECT_FALSE(cast->isEstimating());
        media->makeItemReady(3600);
        media->completeSeek();
        EXPECT_EQ(local->state(), AudioState::Paused);
        EXPECT_EQ(local->progress(), 318);
        EXPECT_EQ(facade->progress(), 318);
    }
}

// A receiver that never runs our application: the picked cast fails while
// connecting, before any load, and the local item stays where it paused.
TEST_F(CastPlayerTest, castFailsWhileConnecting_localItemStaysSelectedPausedWhereItWas) {
    fake.setAvailable(test::kCastApp, false);
    playLocallyAt(90);
    auto cast = CastPlayback::castToDevice(*facade, fake.receiver(), manager);
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::notConnected; }));
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), local);
    EXPECT_FALSE(manager->hasRunOnConnected());
    EXPECT_EQ(local->state(), AudioState::Paused);
    EXPECT_EQ(local->progress(), 90);
    facade->play();
    EXPECT_EQ(local->state(), AudioState::Playing);
    EXPECT_TRUE(receivedOfType("load").empty());
}

} // namespace
} // namespace quoravel
