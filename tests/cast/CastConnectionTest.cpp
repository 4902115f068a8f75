/*
 * Exercises the connection manager, the messenger and the scanner with no views involved.
 * setDevice prepares a session, connect starts it, and the manager reaches connected once the
 * receiver runs our application and the messenger's channel is attached; a failure or a disconnect
 * leads back to notConnected. The messenger pairs replies with requests by callback id and passes
 * play states to its delegate, and the scanner turns receiver reports into a list and availability
 * events. Some tests talk to a fake receiver and wait with waitUntil, others call the report
 * methods directly and check the result right after the call.
 */
#include "cast/CastDeviceManager.h"
#include "cast/CastMessenger.h"
#include "cast/CastScanner.h"
#include "cast/CastTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoravel {
namespace {

using nlohmann::json;
using State = CastDeviceManager::State;

// Keeps the states in the order they were reported, so a repeated or skipped one shows up in a
// comparison of the whole list.
class RecordingConnectionDelegate : public CastDeviceManagerDelegate {
public:
    void castDeviceManagerDidChangeState(CastDeviceManager&, CastDeviceManagerState state) override {
        states.push_back(state);
    }
    std::vector<State> states;
};

// Writes both kinds of event into one list, which lets a test check their order as well as their
// number.
class RecordingScannerDelegate : public CastScannerDelegate {
public:
    void castScannerNoDevicesAvailable() override { events.push_back("none"); }
    void castScannerDevicesAvailable() override { events.push_back("available"); }
    std::vector<std::string> events;
};

class RecordingMessengerDelegate : public CastMessengerDelegate {
public:
    void receiverStateChanged(AudioState state) override { states.push_back(state); }
    std::vector<AudioState> states;
};

class CastConnectionTest : public test::CastFixture {
protected:
    CastConnectionTest() { manager->setDelegate(delegate); }

    // Waits for the end of connecting and not for connected, so a failed attempt shows at once in
    // the second check and doesn't use up the whole waiting time. It returns void because the
    // ASSERT macros need that.
    void connectToFake() {
        manager->setDevice(fake.receiver());
        manager->connect();
        ASSERT_TRUE(waitUntil([&] { return manager->state() != State::connecting; }));
        ASSERT_EQ(manager->state(), State::connected);
    }

    std::shared_ptr<RecordingConnectionDelegate> delegate = std::make_shared<RecordingConnectionDelegate>();
};

TEST_F(CastConnectionTest, connect_launchesOurApplicationAttachesChannelThenRunsDeferredActionOnce) {
    std::vector<std::string> order;
    manager->setRunOnConnected([&] { order.push_back("first"); });
    // Setting a second action replaces the first. The text records how many states the delegate
    // had heard when the action ran, so "second:2" means that connecting and connected were both
    // reported before it.
    manager->setRunOnConnected([&] {
        order.push_back("second:" + std::to_string(delegate->states.size()));
    });
    manager->setDevice(fake.receiver());
    EXPECT_EQ(manager->state(), State::notConnected);
    manager->connect();
    // The delegate hears of connecting during the call to connect itself, before the loop has
    // turned.
    EXPECT_EQ(delegate->states, std::vector<State>{State::connecting});
    ASSERT_TRUE(waitUntil([&] { return manager->state() != State::connecting; }));
    ASSERT_EQ(manager->state(), State::connected);
    EXPECT_EQ(delegate->states, (std::vector<State>{State::connecting, State::connected}));
    // The delegate heard of the connection before the action ran.
    EXPECT_EQ(order, std::vector<std::string>{"second:2"});
    ASSERT_TRUE(fake.runningApplication());
    EXPECT_EQ(fake.runningApplication()->applicationId, test::kCastApp);
    EXPECT_TRUE(manager->messenger()->isConnected());
    ASSERT_TRUE(manager->connectedDevice());
    EXPECT_EQ(manager->connectedDevice()->deviceId, "fake-receiver");
}

TEST_F(CastConnectionTest, connectWithoutDevice_staysNotConnectedSilently) {
    manager->connect();
    EXPECT_EQ(manager->state(), State::notConnected);
    EXPECT_TRUE(delegate->states.empty());
    // Without a session the manager answers with silence: level 0 and muted.
    EXPECT_EQ(manager->volume(), 0.0f);
    EXPECT_TRUE(manager->isMuted());
}

// The library's reports, delivered by hand in the order it gives them.
TEST_F(CastConnectionTest, anotherApplicationConnected_isAFailure_noChannelNoDeferredAction) {
    bool ran = false;
    manager->setRunOnConnected([&] { ran = true; });
    manager->setDevice(fake.receiver());
    // The test keeps its own hold on the session, as it still asks it about the channel after the
    // manager has let it go.
    auto session = manager->session();
    ASSERT_TRUE(session);
    // This report covers just the link to the receiver. The state is connecting until a second
    // report says which application is running.
    manager->receiverSessionDidConnect(*session);
    EXPECT_EQ(delegate->states, std::vector<State>{State::connecting});

    platform::CastApplicationMetadata other;
    other.applicationId = "E1E2E3E4";
    // The link works, but the application's id isn't ours, so the manager must treat it as a
    // failure: it drops the session and clears the deferred action without running it.
    manager->receiverSessionDidConnectToApplication(*session, other, "s-1", true);
    EXPECT_EQ(manager->state(), State::notConnected);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(manager->hasRunOnConnected());
    EXPECT_FALSE(manager->hasSession());
    EXPECT_FALSE(session->removeChannel(manager->messenger())) << "the channel was never attached";

    // Our own application on a new session is accepted.
    manager->setDevice(fake.receiver());
    // The failure cleared the earlier action, so it has to be set again for the new session.
    manager->setRunOnConnected([&] { ran = true; });
    platform::CastApplicationMetadata ours;
    ours.applicationId = test::kCastApp;
    manager->receiverSessionDidConnectToApplication(*manager->session(), ours, "s-2", true);
    EXPECT_EQ(manager->state(), State::connected);
    EXPECT_TRUE(ran);
    // removeChannel returns true for a channel that was attached, so it serves as a probe here,
    // the opposite of the check above.
    EXPECT_TRUE(manager->session()->removeChannel(manager->messenger()));
}

TEST_F(CastConnectionTest, reportsOfAReplacedSession_areIgnored) {
    manager->setDevice(fake.receiver());
    // Holding the first session keeps it valid after the second setDevice has replaced it, so a
    // late report can still be made in its name.
    auto old = manager->session();
    manager->setDevice(fake.receiver());
    manager->connect();
    // The manager must compare the reporting session with its current one. If it didn't, this late
    // failure would end the new attempt.
    manager->receiverSessionDidFailToConnect(*old, platform::Error("x", 1));
    EXPECT_EQ(manager->state(), State::connecting);
    EXPECT_TRUE(manager->hasSession());
}

// A disconnect we ask for differs from a failure: both clear the deferred action and the connected
// device, but here the session stays.
TEST_F(CastConnectionTest, disconnect_clearsDeferredActionAndKeepsSessionForVolume) {
    connectToFake();
    bool ran = false;
    manager->setRunOnConnected([&] { ran = true; });
    manager->disconnect();
    EXPECT_EQ(manager->state(), State::notConnected);
    EXPECT_FALSE(manager->connectedDevice());
    EXPECT_FALSE(manager->hasRunOnConnected());
    EXPECT_TRUE(manager->hasSession());

    // Connecting again to the same receiver never runs the stale action.
    manager->setDevice(fake.receiver());
    manager->connect();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::connected; }));
    EXPECT_FALSE(ran);
}

TEST_F(CastConnectionTest, receiverStopsApplication_failureDropsSessionAfterCallbackAndPendingRequests) {
    connectToFake();
    // With no answer coming, the position request stays open until the connection ends.
    application.answerRequests = false;
    bool replied = false;
    manager->messenger()->requestPosition([&](const json&) { replied = true; });
    // Waits until the request has reached the receiver, so it is truly under way when the
    // application stops.
    ASSERT_TRUE(waitUntil([&] { return !receivedOfType("getPosition").empty(); }));
    EXPECT_EQ(manager->messenger()->pendingRequestCount(), 1u);
    bool ran = false;
    manager->setRunOnConnected([&] { ran = true; });

    fake.stopApplication();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::notConnected; }));
    EXPECT_EQ(delegate->states.back(), State::notConnected);
    EXPECT_FALSE(manager->hasSession());
    EXPECT_FALSE(manager->hasRunOnConnected());
    // The open request is dropped without a call to its callback, which the check of replied at
    // the end confirms.
    EXPECT_EQ(manager->messenger()->pendingRequestCount(), 0u);
    EXPECT_TRUE(manager->isMuted());
    EXPECT_EQ(manager->volume(), 0.0f);
    drain(); // the session is released on a later turn, without harm
    EXPECT_FALSE(ran);
    EXPECT_FALSE(replied);
}

// Here the connection itself breaks, not just the application on it; the manager must end in the
// same state, with no session and no device.
TEST_F(CastConnectionTest, receiverDropsConnection_endsNotConnected) {
    connectToFake();
    fake.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::notConnected; }));
    EXPECT_FALSE(manager->hasSession());
    EXPECT_FALSE(manager->connectedDevice());
}

TEST_F(CastConnectionTest, volume_reportsReachListenerAndSetterReachesReceiver) {
    std::vector<std::pair<float, bool>> reports;
    // The listener is set before connecting, so it may hear the receiver's starting volume too.
    // That is why the test waits for a muted report and then looks at the last one.
    manager->setVolumeListener([&](float level, bool muted) { reports.emplace_back(level, muted); });
    connectToFake();
    fake.setVolume(0.3f, true);
    ASSERT_TRUE(waitUntil([&] { return !reports.empty() && reports.back().second; }));
    EXPECT_NEAR(reports.back().first, 0.3f, 1e-4);
    EXPECT_TRUE(manager->isMuted());

    manager->setVolume(0.8f);
    // The level was 0.3, so passing 0.79 can only come from the new setting.
    ASSERT_TRUE(waitUntil([&] { return fake.volume() > 0.79f; }));
    EXPECT_NEAR(fake.volume(), 0.8f, 1e-4);
}

// The messages our receiver application sends, each with what the
// messenger's delegate should hear.
TEST(CastMessengerParsingTest, incomingMessages_onlyWellFormedPlayStatesReachDelegate) {
    struct Case {
        std::string text;
        std::optional<AudioState> heard;
    };
    // The brackets balance, so this is valid JSON, and its depth of 10000 is the one reason to
    // refuse it.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    // The state must be a string and match exactly, upper and lower case included: "playing" is
    // heard, "Playing" isn't. The last case carries a reply id that nobody waits for, which must
    // not keep its play state from being heard.
    const Case cases[] = {
        {R"({"type":"play_state","data":"playing"})", AudioState::Playing},
        {R"({"type":"play_state","data":"loading"})", AudioState::PreparingToPlay},
        {R"({"type":"play_state","data":"stopped"})", AudioState::Paused},
        {R"({"type":"play_state","data":"Playing"})", std::nullopt},
        {R"({"type":"play_state"})", std::nullopt},
        {R"({"type":"play_state","data":1})", std::nullopt},
        {R"({"type":"other","data":"playing"})", std::nullopt},
        {R"([{"type":"play_state","data":"playing"}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        // Well formed, but nested past the limit: refused whole.
        {R"({"type":"play_state","data":"playing","extra":)" + deep + "}", std::nullopt},
        {R"({"responseId":"nobody-0","responseData":1,"type":"play_state","data":"playing"})", AudioState::Playing},
    };
    for (const auto& c : cases) {
        // A fresh messenger and delegate for each text, so nothing heard in one case counts in the
        // next.
        CastMessenger messenger(test::kCastNamespace);
        auto delegate = std::make_shared<RecordingMessengerDelegate>();
        messenger.setDelegate(delegate);
        messenger.didReceiveTextMessage(c.text);
        if (c.heard)
            EXPECT_EQ(delegate->states, std::vector<AudioState>{*c.heard}) << c.text;
        else
            EXPECT_TRUE(delegate->states.empty()) << c.text;
    }
}

TEST(CastMessengerParsingTest, replies_reachTheirCallbackOnceWhateverTheValue) {
    CastMessenger messenger(test::kCastNamespace);
    std::vector<json> positions, durations;
    messenger.requestPosition([&](const json& v) { positions.push_back(v); });
    messenger.requestDuration([&](const json& v) { durations.push_back(v); });
    // Both requests draw on one counter, which gives the ids getPosition-0 and getDuration-1.
    EXPECT_EQ(messenger.callbackCount(), 2);
    // The replies come in the reverse order, so they must be matched by id. A null value is still
    // an answer and uses up its callback; the second answer to getPosition-0 and the one without a
    // value then find nobody waiting.
    messenger.didReceiveTextMessage(R"({"responseId":"getDuration-1","responseData":null})");
    messenger.didReceiveTextMessage(R"({"responseId":"getPosition-0","responseData":12.5})");
    messenger.didReceiveTextMessage(R"({"responseId":"getPosition-0","responseData":99})");
    messenger.didReceiveTextMessage(R"({"responseId":"getDuration-1"})");
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0], json(12.5));
    ASSERT_EQ(durations.size(), 1u);
    EXPECT_TRUE(durations[0].is_null());
    EXPECT_EQ(messenger.pendingRequestCount(), 0u);
}

TEST_F(CastConnectionTest, outgoingMessages_areCompactJsonWithSharedCallbackCounter) {
    connectToFake();
    // No answers, so the traffic is limited to what the test sends.
    application.answerRequests = false;
    auto& messenger = *manager->messenger();
    messenger.requestPosition([](const json&) {});
    messenger.requestDuration([](const json&) {});
    messenger.seek(0);
    messenger.pause();
    messenger.resume();
    messenger.load(125, "/u/show/", {{"p_ref", "home"}}, "tok", StreamInfo({}, platform::Url::parse("http://h/a.mp3")));
    // Two requests, seek, pause, resume and load make six messages. Their order is the order of
    // the calls, which the indexes below rely on.
    ASSERT_TRUE(waitUntil([&] { return receivedMessages().size() == 6; }));
    auto messages = fake.received(test::kCastNamespace);
    // The text is compared exactly. nlohmann::json writes the keys of an object in sorted order,
    // so callbackId comes before type whatever order they were set in.
    EXPECT_EQ(messages[0].payload, R"({"callbackId":"getPosition-0","type":"getPosition"})");
    EXPECT_EQ(messages[1].payload, R"({"callbackId":"getDuration-1","type":"getDuration"})");
    EXPECT_EQ(messages[2].payload, R"({"data":0,"type":"seek"})");
    EXPECT_EQ(messages[3].payload, R"({"type":"pause"})");
    EXPECT_EQ(messages[4].payload, R"({"type":"resume"})");
    // The load message is parsed and checked by field, which keeps the test independent of the
    // layout of its nested objects.
    auto load = json::parse(messages[5].payload);
    EXPECT_EQ(load["type"], "load");
    EXPECT_EQ(load["data"]["start_seconds"], 125);
    EXPECT_EQ(load["data"]["url"], "/u/show/");
    EXPECT_EQ(load["data"]["situation"], (json{{"p_ref", "home"}}));
    EXPECT_EQ(load["data"]["access_token"], "tok");
    EXPECT_EQ(load["data"]["stream_info"], StreamInfo({}, platform::Url::parse("http://h/a.mp3")).jsonObject());
}

class CastScannerTest : public test::CastFixture {};

TEST_F(CastScannerTest, discovery_reportsOnlyReceiversThatCanRunOurApplication) {
    // A receiver that answers but offers a different application, so the scanner has to leave it
    // out.
    test::FakeCastReceiver without{{"OTHERAPP"}};
    platform::CastScannerOptions options;
    options.staticReceivers = {without.receiver("no-app"), fake.receiver("with-app")};
    options.browsing = platform::CastNetworkBrowsing::Off;
    options.preferences = preferences.get();
    auto scanner = CastScanner::make(
        platform::CastReceiverScanner::make(platform::CastReceiverFilter{test::kCastApp}, options));
    auto delegate = std::make_shared<RecordingScannerDelegate>();
    scanner->setDelegate(delegate);
    EXPECT_FALSE(scanner->devicesAvailable());
    ASSERT_TRUE(waitUntil([&] { return scanner->devicesAvailable(); }));
    // Give the other receiver's answer time to arrive too.
    ASSERT_TRUE(waitUntil([&] { return without.connectionsAccepted() > 0 && without.openConnections() == 0; }));
    drain();
    ASSERT_EQ(scanner->devices().size(), 1u);
    EXPECT_EQ(scanner->devices()[0].deviceId, "with-app");
    EXPECT_EQ(delegate->events, std::vector<std::string>{"available"});

    // Losing the last receiver must be reported within the call, as the list is empty from then
    // on.
    scanner->deviceScanner()->candidateLost("with-app");
    EXPECT_FALSE(scanner->devicesAvailable());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"available", "none"}));
}

TEST_F(CastScannerTest, listReports_keepArrivalOrderAndRemoveEveryEqualEntry) {
    platform::CastScannerOptions options;
    options.browsing = platform::CastNetworkBrowsing::Off;
    options.preferences = preferences.get();
    auto scanner = CastScanner::make(
        platform::CastReceiverScanner::make(platform::CastReceiverFilter{test::kCastApp}, options));
    auto delegate = std::make_shared<RecordingScannerDelegate>();
    scanner->setDelegate(delegate);
    platform::CastReceiver a, b;
    a.deviceId = "a";
    b.deviceId = "b";
    scanner->receiverDidComeOnline(a);
    scanner->receiverDidComeOnline(b);
    // A second online report for the same receiver adds a second entry, so the list is a, b, a.
    // The delegate hears nothing new, since receivers were available already.
    scanner->receiverDidComeOnline(a);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"available"});
    scanner->receiverDidChange(a);
    ASSERT_EQ(scanner->devices().size(), 3u);
    // Both entries of a go at once and b remains. As the list isn't empty, no event follows.
    scanner->receiverDidGoOffline(a);
    ASSERT_EQ(scanner->devices().size(), 1u);
    EXPECT_EQ(scanner->devices()[0].deviceId, "b");
    EXPECT_EQ(delegate->events.size(), 1u);
    scanner->receiverDidGoOffline(b);
    // Nothing is left to remove, yet the report finds an empty list and gives "none" a second
    // time.
    scanner->receiverDidGoOffline(b);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"available", "none", "none"}));
}

} // namespace
} // namespace quoravel
