#include "platform/foundation/Preferences.h"
#include "platform/services/cast/CastChannel.h"
#include "platform/services/cast/CastEnvelope.h"
#include "platform/services/cast/CastReceiverSession.h"
#include "platform/services/cast/CastTrustStore.h"
#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/cast/FakeCastReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform {
namespace {

using test::FakeCastReceiver;

constexpr const char* kApp = "A1B2C3D4";
constexpr const char* kNamespace = "urn:x-cast:com.quoravel.test";

std::string codeName(const Error& e) {
    return e.domain == kCastErrorDomain ? std::to_string(e.code) : e.domain + ":" + std::to_string(e.code);
}
std::string code(CastErrorCode c) { return std::to_string(static_cast<long>(c)); }

class RecordingDelegate : public CastReceiverSessionDelegate {
public:
    std::vector<std::string> events;
    std::function<void(const std::string&)> onEvent;

    void note(std::string e) {
        events.push_back(e);
        if (onEvent)
            onEvent(e);
    }
    void receiverSessionDidConnect(CastReceiverSession&) override { note("connected"); }
    void receiverSessionDidConnectToApplication(CastReceiverSession&, const CastApplicationMetadata& metadata,
                                                const std::string& sessionId, bool launched) override {
        note("app:" + metadata.applicationId + ":" + sessionId + (launched ? ":launched" : ":joined"));
    }
    void receiverSessionDidFailToConnect(CastReceiverSession&, const Error& error) override {
        note("failed:" + codeName(error));
    }
    void receiverSessionDidFailToConnectToApplication(CastReceiverSession&, const Error& error) override {
        note("appFailed:" + codeName(error));
    }
    void receiverSessionDidDisconnectFromApplication(CastReceiverSession&, const Error& error) override {
        note("appDisconnected:" + codeName(error));
    }
    void receiverSessionVolumeDidChange(CastReceiverSession&, float level, bool muted) override {
        char text[64];
        std::snprintf(text, sizeof text, "volume:%.2f:%d", level, muted ? 1 : 0);
        note(text);
    }
    bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    bool hasPrefix(const std::string& p) const {
        return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(p); });
    }
};

class RecordingChannel : public CastChannel {
public:
    RecordingChannel() : CastChannel(kNamespace) {}
    std::vector<std::string> messages;
    int connects = 0;
    int disconnects = 0;
    void didReceiveTextMessage(const std::string& message) override { messages.push_back(message); }
    void didConnect() override { ++connects; }
    void didDisconnect() override { ++disconnects; }
};

class CastReceiverSessionTest : public test::RunLoopFixture {
protected:
    test::TempDirectory temp;
    Preferences preferences{temp / "preferences.plist"};
    FakeCastReceiver fake{{kApp}};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    std::shared_ptr<CastReceiverSession> makeSession(CastSessionOptions options = {}) {
        options.preferences = &preferences;
        auto session = CastReceiverSession::make(fake.receiver(), "com.quoravel.tests", std::move(options));
        session->setDelegate(delegate);
        return session;
    }
    void connect(const std::shared_ptr<CastReceiverSession>& session) {
        session->connect();
        ASSERT_TRUE(waitUntil([&] { return delegate->has("connected") || delegate->hasPrefix("failed"); }));
        ASSERT_TRUE(delegate->has("connected")) << delegate->events.back();
    }
    void launch(const std::shared_ptr<CastReceiverSession>& session) {
        ASSERT_TRUE(session->launchApplication(kApp));
        ASSERT_TRUE(waitUntil([&] { return delegate->hasPrefix("app:") || delegate->hasPrefix("appFailed"); }));
        ASSERT_TRUE(session->isConnectedToApplication());
    }
};

TEST_F(CastReceiverSessionTest, connectLaunchAndChannel_jsonTravelsBothWays) {
    auto session = makeSession();
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(session->addChannel(channel));
    connect(session);
    EXPECT_EQ(channel->connects, 0);
    launch(session);
    EXPECT_TRUE(delegate->has("app:A1B2C3D4:session-1:launched"));
    EXPECT_EQ(channel->connects, 1);
    EXPECT_TRUE(channel->isConnected());

    ASSERT_TRUE(channel->sendTextMessage(R"({"type":"pause"})"));
    ASSERT_TRUE(waitUntil([&] { return !channel->messages.empty(); }));
    EXPECT_EQ(channel->messages[0], R"({"type":"pause"})");

    fake.sendFromApplication(kNamespace, R"({"type":"play_state","data":"playing"})");
    ASSERT_TRUE(waitUntil([&] { return channel->messages.size() == 2; }));
    EXPECT_EQ(channel->messages[1], R"({"type":"play_state","data":"playing"})");

    // The sender joined the platform and the application's transport, and the
    // custom message went to that transport from our sender id.
    auto connects = fake.received("urn:x-cast:com.google.cast.tp.connection");
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].destinationId, "receiver-0");
    EXPECT_EQ(connects[1].destinationId, "web-1");
    auto custom = fake.received(kNamespace);
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0].sourceId, "sender-0");
    EXPECT_EQ(custom[0].destinationId, "web-1");
    // Order of the delegate's reports.
    ASSERT_GE(delegate->events.size(), 3u);
    EXPECT_EQ(delegate->events[0], "connected");
    EXPECT_EQ(delegate->events[1], "volume:0.50:0");
    EXPECT_EQ(delegate->events[2], "app:A1B2C3D4:session-1:launched");
}

TEST_F(CastReceiverSessionTest, launchWhileRunning_joinsWithoutRelaunching) {
    auto first = makeSession();
    connect(first);
    launch(first);
    first->disconnect();

    delegate->events.clear();
    auto second = makeSession();
    connect(second);
    launch(second);
    EXPECT_TRUE(delegate->has("app:A1B2C3D4:session-1:joined"));
    int launches = 0;
    for (auto& e : fake.received("urn:x-cast:com.google.cast.receiver"))
        launches += e.payload.find("\"LAUNCH\"") != std::string::npos;
    EXPECT_EQ(launches, 1);
}

TEST_F(CastReceiverSessionTest, launchOfUnavailableApplication_failsToConnectToApplication) {
    fake.setAvailable(kApp, false);
    auto session = makeSession();
    connect(session);
    ASSERT_TRUE(session->launchApplication(kApp));
    ASSERT_TRUE(waitUntil([&] { return delegate->hasPrefix("appFailed"); }));
    EXPECT_TRUE(delegate->has("appFailed:" + code(CastErrorCode::LaunchFailed)));
    EXPECT_EQ(session->state(), CastReceiverSession::State::Connected);
}

TEST_F(CastReceiverSessionTest, volumeSetAndReported) {
    auto session = makeSession();
    connect(session);
    EXPECT_FLOAT_EQ(session->deviceVolume(), 0.5f);

    ASSERT_TRUE(session->setDeviceVolume(0.25f));
    ASSERT_TRUE(waitUntil([&] { return delegate->has("volume:0.25:0"); }));
    EXPECT_FLOAT_EQ(fake.volume(), 0.25f);
    ASSERT_TRUE(session->setDeviceMuted(true));
    ASSERT_TRUE(waitUntil([&] { return delegate->has("volume:0.25:1"); }));
    EXPECT_TRUE(session->deviceMuted());

    // Out-of-range requests are clamped before they leave.
    ASSERT_TRUE(session->setDeviceVolume(7.0f));
    ASSERT_TRUE(waitUntil([&] { return delegate->has("volume:1.00:1"); }));

    // A change made on the receiver itself.
    fake.setVolume(0.75f, false);
    ASSERT_TRUE(waitUntil([&] { return delegate->has("volume:0.75:0"); }));
    EXPECT_FLOAT_EQ(session->deviceVolume(), 0.75f);
}

TEST_F(CastReceiverSessionTest, receiverDiesMidSession_applicationDisconnectedThenFailed) {
    auto session = makeSession();
    auto channel = std::make_shared<RecordingChannel>();
    session->addChannel(channel);
    connect(session);
    launch(session);
    delegate->events.clear();

    fake.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return delegate->hasPrefix("failed"); }));
    ASSERT_EQ(delegate->events.size(), 2u);
    EXPECT_EQ(delegate->events[0], "appDisconnected:" + code(CastErrorCode::ConnectionClosed));
    EXPECT_EQ(delegate->events[1], "failed:" + code(CastErrorCode::ConnectionClosed));
    EXPECT_EQ(session->state(), CastReceiverSession::State::Disconnected);
    EXPECT_EQ(channel->disconnects, 1);
    EXPECT_FALSE(channel->sendTextMessage("{}"));
}

TEST_F(CastReceiverSessionTest, delegateDropsSessionInFirstFailure_nothingMoreIsTold) {
    auto session = makeSession();
    connect(session);
    launch(session);
    delegate->events.clear();
    delegate->onEvent = [&](const std::string& e) {
        if (e.starts_with("appDisconnected"))
            session.reset();
    };
    fake.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return !delegate->events.empty(); }));
    drain();
    EXPECT_EQ(delegate->events, std::vector<std::string>{"appDisconnected:" + code(CastErrorCode::ConnectionClosed)});
}

TEST_F(CastReceiverSessionTest, applicationStoppedOnReceiver_applicationDisconnectedSessionStays) {
    auto session = makeSession();
    auto channel = std::make_shared<RecordingChannel>();
    session->addChannel(channel);
    connect(session);
    launch(session);
    fake.stopApplication();
    ASSERT_TRUE(waitUntil([&] { return delegate->hasPrefix("appDisconnected"); }));
    EXPECT_TRUE(delegate->has("appDisconnected:" + code(CastErrorCode::ApplicationStopped)));
    EXPECT_FALSE(delegate->hasPrefix("failed"));
    EXPECT_EQ(session->state(), CastReceiverSession::State::Connected);
    EXPECT_EQ(channel->disconnects, 1);
}

TEST_F(CastReceiverSessionTest, heartbeatsAnswered_connectionStays) {
    auto session = makeSession();
    connect(session);
    for (std::size_t beat = 1; beat <= 6; ++beat) {
        auto heard = session->messagesReceived();
        advance(std::chrono::seconds(5));
        ASSERT_TRUE(waitUntil([&] { return fake.pingsReceived() == beat && session->messagesReceived() > heard; }));
    }
    EXPECT_EQ(session->state(), CastReceiverSession::State::Connected);
    EXPECT_FALSE(delegate->hasPrefix("failed"));
}

TEST_F(CastReceiverSessionTest, heartbeatsUnanswered_deadAfterThreeMissedBeats) {
    auto session = makeSession();
    connect(session);
    launch(session);
    fake.setAnswersHeartbeats(false);
    for (std::size_t beat = 1; beat <= 3; ++beat) {
        advance(std::chrono::seconds(5));
        ASSERT_TRUE(waitUntil([&] { return fake.pingsReceived() == beat; }));
        EXPECT_FALSE(delegate->hasPrefix("failed")) << "beat " << beat;
    }
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(delegate->has("appDisconnected:" + code(CastErrorCode::HeartbeatLost)));
    EXPECT_TRUE(delegate->has("failed:" + code(CastErrorCode::HeartbeatLost)));
    EXPECT_TRUE(waitUntil([&] { return fake.openConnections() == 0; }));
}

TEST_F(CastReceiverSessionTest, heartbeatFromReceiver_answeredWithPong) {
    auto session = makeSession();
    connect(session);
    fake.send(CastEnvelope{"receiver-0", "sender-0", "urn:x-cast:com.google.cast.tp.heartbeat", false,
                           R"({"type":"PING"})"});
    ASSERT_TRUE(waitUntil([&] {
        for (auto& e : fake.received("urn:x-cast:com.google.cast.tp.heartbeat"))
            if (e.payload == R"({"type":"PONG"})")
                return true;
        return false;
    }));
}

TEST_F(CastReceiverSessionTest, changedCertificate_refusedBeforeAnythingIsSent) {
    auto first = makeSession();
    connect(first);
    first->disconnect();
    ASSERT_TRUE(CastTrustStore(preferences).pin("fake-receiver").has_value());

    fake.rotateCertificate();
    ASSERT_TRUE(waitUntil([&] { return fake.openConnections() == 0; }));
    auto before = fake.received().size();
    delegate->events.clear();
    auto second = makeSession();
    second->connect();
    ASSERT_TRUE(waitUntil([&] { return !delegate->events.empty(); }));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed:" + code(CastErrorCode::CertificateMismatch)});
    ASSERT_TRUE(waitUntil([&] { return fake.openConnections() == 0; }));
    EXPECT_EQ(fake.received().size(), before);
}

TEST_F(CastReceiverSessionTest, pinnedCertificate_laterConnectionsAccepted) {
    for (int round = 0; round < 2; ++round) {
        delegate->events.clear();
        auto session = makeSession();
        connect(session);
        session->disconnect();
    }
}

TEST_F(CastReceiverSessionTest, connectionRefused_failsToConnect) {
    CastReceiver nowhere = fake.receiver("nowhere");
    nowhere.port = static_cast<std::uint16_t>(test::closedLoopbackPort());
    CastSessionOptions options;
    options.preferences = &preferences;
    auto session = CastReceiverSession::make(nowhere, "tests", options);
    session->setDelegate(delegate);
    session->connect();
    ASSERT_TRUE(waitUntil([&] { return !delegate->events.empty(); }));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed:" + code(CastErrorCode::ConnectionFailed)});
}

std::string frameWithLength(std::uint32_t length, const std::string& body) {
    std::string frame{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                      static_cast<char>(length)};
    return frame + body;
}

struct MalformedCase {
    const char* name;
    std::string bytes;
    CastErrorCode expected;
};

TEST_F(CastReceiverSessionTest, malformedFrames_connectionClosedWithFailure) {
    std::vector<MalformedCase> cases = {
        {"oversized length", frameWithLength(64 * 1024 + 1, "x"), CastErrorCode::MalformedFrame},
        {"truncated protobuf", frameWithLength(6, std::string("\x08\x00\x12\x09se", 6)), CastErrorCode::MalformedFrame},
        {"missing required fields", frameWithLength(2, std::string("\x08\x00", 2)), CastErrorCode::MalformedFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->events.clear();
        auto session = makeSession();
        auto channel = std::make_shared<RecordingChannel>();
        session->addChannel(channel);
        connect(session);
        launch(session);
        fake.sendRaw(c.bytes);
        ASSERT_TRUE(waitUntil([&] { return delegate->hasPrefix("failed"); }));
        EXPECT_TRUE(delegate->has("failed:" + code(c.expected))) << delegate->events.back();
        EXPECT_TRUE(channel->messages.empty());
        EXPECT_EQ(session->state(), CastReceiverSession::State::Disconnected);
        fake.stopApplication();
    }
}

std::string fromPlatform(const std::string& payload) {
    return CastEnvelope{"receiver-0", "sender-0", "urn:x-cast:com.google.cast.receiver", false, payload}.encodeFrame();
}

// Receivers written elsewhere send receiver messages of shapes we don't
// read. The frames around them are sound, so each is dropped and the
// session, its application and its channel go on.
TEST_F(CastReceiverSessionTest, unreadableReceiverMessages_ignored_sessionAndApplicationStay) {
    struct Case {
        const char* name;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"no type", R"({"requestId":0,"status":{"applications":[]}})"},
        {"type not text", R"({"type":7})"},
        {"not JSON", "{oops"},
        {"a JSON array", "[1,2]"},
        {"requestId not an integer", R"({"type":"RECEIVER_STATUS","requestId":"x","status":{}})"},
        {"status without status", R"({"type":"RECEIVER_STATUS","requestId":0})"},
        {"applications not a list", R"({"type":"RECEIVER_STATUS","requestId":0,"status":{"applications":"none"}})"},
        {"volume level not a number",
         R"({"type":"RECEIVER_STATUS","requestId":0,"status":{"volume":{"level":"loud"}}})"},
        {"availability of the wrong shape", R"({"responseType":"GET_APP_AVAILABILITY","availability":[]})"},
    };
    auto session = makeSession();
    auto channel = std::make_shared<RecordingChannel>();
    session->addChannel(channel);
    connect(session);
    launch(session);
    float level = 0.5f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ignored = session->ignoredReceiverMessages();
        fake.sendRaw(fromPlatform(c.payload));
        ASSERT_TRUE(waitUntil([&] { return session->ignoredReceiverMessages() == ignored + 1 || delegate->hasPrefix("failed"); }));
        EXPECT_EQ(session->ignoredReceiverMessages(), ignored + 1);
        // The next sound status is heard as ever.
        level -= 0.05f;
        fake.setVolume(level, false);
        ASSERT_TRUE(waitUntil([&] { return session->deviceVolume() == level || delegate->hasPrefix("failed"); }));
        EXPECT_EQ(session->state(), CastReceiverSession::State::Connected);
        EXPECT_TRUE(session->isConnectedToApplication());
    }
    EXPECT_FALSE(delegate->hasPrefix("failed"));
    EXPECT_FALSE(delegate->hasPrefix("appDisconnected"));
    EXPECT_EQ(channel->disconnects, 0);
    ASSERT_TRUE(channel->sendTextMessage(R"({"still":"here"})"));
    ASSERT_TRUE(waitUntil([&] { return !channel->messages.empty(); }));
}

TEST_F(CastReceiverSessionTest, statusListingAnApplicationWithoutTransport_keepsOurs) {
    auto session = makeSession();
    auto channel = std::make_shared<RecordingChannel>();
    session->addChannel(channel);
    connect(session);
    launch(session);
    auto running = fake.runningApplication();
    ASSERT_TRUE(running);
    nlohmann::json status = {
        {"type", "RECEIVER_STATUS"},
        {"requestId", 0},
        {"status",
         {{"applications",
           {{{"appId", "E8C28D3C"}, {"displayName", "Backdrop"}, {"sessionId", "idle-1"}, {"isIdleScreen", true}},
            {{"appId", kApp}, {"sessionId", running->sessionId}, {"transportId", running->transportId},
             {"statusText", 42}}}},
          {"volume", {{"level", 0.3}, {"muted", false}}}}}};
    fake.send(CastEnvelope{"receiver-0", "*", "urn:x-cast:com.google.cast.receiver", false, status.dump()});
    ASSERT_TRUE(waitUntil([&] { return delegate->has("volume:0.30:0") || delegate->hasPrefix("failed"); }));
    EXPECT_FALSE(delegate->hasPrefix("failed"));
    EXPECT_FALSE(delegate->hasPrefix("appDisconnected"));
    EXPECT_TRUE(session->isConnectedToApplication());
    EXPECT_EQ(channel->disconnects, 0);
    ASSERT_TRUE(session->receiverStatus());
    ASSERT_EQ(session->receiverStatus()->applications.size(), 1u);
    EXPECT_EQ(session->receiverStatus()->applications[0].applicationId, kApp);
}

TEST_F(CastReceiverSessionTest, oversizedChannelMessage_refusedAtSend_sessionStays) {
    auto session = makeSession();
    auto channel = std::make_shared<RecordingChannel>();
    session->addChannel(channel);
    connect(session);
    launch(session);
    auto transport = fake.runningApplication()->transportId;
    // The largest message whose frame fits, found by its real encoding.
    auto frameOf = [&](const std::string& text) {
        return CastEnvelope{"sender-0", transport, kNamespace, false, text}.frameSize();
    };
    std::string largest = R"({"p":")" + std::string(64 * 1024, 'x') + R"("})";
    while (frameOf(largest) > CastEnvelope::maxFrameSize)
        largest.erase(6, 1);
    std::string oneOver = largest;
    oneOver.insert(6, "x");
    ASSERT_EQ(frameOf(oneOver), CastEnvelope::maxFrameSize + 1);

    struct Case {
        const char* name;
        std::string text;
    };
    for (const Case& c : {Case{"one byte over", oneOver},
                          Case{"a megabyte", R"({"p":")" + std::string(1 << 20, 'y') + R"("})"}}) {
        SCOPED_TRACE(c.name);
        auto refused = channel->sendTextMessage(c.text);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().domain, kCastErrorDomain);
        EXPECT_EQ(refused.error().code, static_cast<long>(CastErrorCode::MessageTooLarge));
        EXPECT_TRUE(channel->isConnected());
    }
    // The largest that fits goes out and comes back whole: neither end's
    // reader takes it for a broken frame.
    ASSERT_TRUE(channel->sendTextMessage(largest));
    ASSERT_TRUE(waitUntil([&] { return !channel->messages.empty() || delegate->hasPrefix("failed"); }));
    ASSERT_EQ(channel->messages.size(), 1u);
    EXPECT_EQ(channel->messages[0], largest);
    EXPECT_EQ(fake.received(kNamespace).size(), 1u);
    EXPECT_EQ(fake.framingFailures(), 0);
    EXPECT_EQ(session->state(), CastReceiverSession::State::Connected);
    EXPECT_FALSE(delegate->hasPrefix("failed"));
    EXPECT_FALSE(delegate->hasPrefix("appDisconnected"));
}

TEST_F(CastReceiverSessionTest, pendingLaunch_joinsOnlyAnInstanceOfOurApplication) {
    fake.setHoldsLaunches(true);
    auto session = makeSession();
    connect(session);
    ASSERT_TRUE(session->launchApplication(kApp));
    ASSERT_TRUE(waitUntil([&] {
        for (auto& e : fake.received("urn:x-cast:com.google.cast.receiver"))
            if (e.payload.find("\"LAUNCH\"") != std::string::npos)
                return true;
        return false;
    }));
    auto statusWith = [](const char* appId, const char* sessionId, const char* transportId) {
        nlohmann::json status = {
            {"type", "RECEIVER_STATUS"},
            {"requestId", 0},
            {"status",
             {{"applications",
               {{{"appId", appId}, {"sessionId", sessionId}, {"transportId", transportId}}}}}}};
        return CastEnvelope{"receiver-0", "*", "urn:x-cast:com.google.cast.receiver", false, status.dump()};
    };
    // Another sender's application starts meanwhile: not ours to join.
    fake.send(statusWith("0F5096E8", "other-session", "other-transport"));
    auto heard = session->messagesReceived();
    ASSERT_TRUE(waitUntil([&] { return session->messagesReceived() > heard; }));
    drain();
    EXPECT_FALSE(session->isConnectedToApplication());
    EXPECT_FALSE(delegate->hasPrefix("app"));
    for (auto& e : fake.received("urn:x-cast:com.google.cast.tp.connection"))
        EXPECT_NE(e.destinationId, "other-transport");

    fake.send(statusWith(kApp, "our-session", "our-transport"));
    ASSERT_TRUE(waitUntil([&] { return delegate->hasPrefix("app"); }));
    EXPECT_TRUE(delegate->has(std::string("app:") + kApp + ":our-session:launched"));
    ASSERT_TRUE(session->application());
    EXPECT_EQ(session->application()->transportId, "our-transport");
}

TEST_F(CastReceiverSessionTest, senderOfItsOwnId_receivesTheApplicationsMessages) {
    CastSessionOptions options;
    options.senderId = "client-4711";
    auto session = makeSession(options);
    auto channel = std::make_shared<RecordingChannel>();
    session->addChannel(channel);
    connect(session);
    launch(session);
    fake.sendFromApplication(kNamespace, R"({"type":"play_state","data":"playing"})");
    ASSERT_TRUE(waitUntil([&] { return !channel->messages.empty(); }));
    EXPECT_EQ(channel->messages[0], R"({"type":"play_state","data":"playing"})");
    for (auto& e : fake.received())
        EXPECT_EQ(e.sourceId, "client-4711") << e.nameSpace;
}

TEST_F(CastReceiverSessionTest, messagesNotForTheChannel_dropped_connectionStays) {
    auto session = makeSession();
    auto channel = std::make_shared<RecordingChannel>();
    session->addChannel(channel);
    connect(session);
    launch(session);
    // An unknown namespace, the channel's namespace from the platform rather
    // than the application, from another transport, to another sender, and a
    // binary payload.
    fake.send(CastEnvelope{"web-1", "sender-0", "urn:x-cast:com.example.other", false, R"({"a":1})"});
    fake.send(CastEnvelope{"receiver-0", "sender-0", kNamespace, false, R"({"b":2})"});
    fake.send(CastEnvelope{"web-9", "sender-0", kNamespace, false, R"({"c":3})"});
    fake.send(CastEnvelope{"web-1", "sender-7", kNamespace, false, R"({"d":4})"});
    fake.send(CastEnvelope{"web-1", "sender-0", kNamespace, true, "\x01\x02"});
    fake.sendFromApplication(kNamespace, R"({"last":true})");
    ASSERT_TRUE(waitUntil([&] { return !channel->messages.empty(); }));
    EXPECT_EQ(channel->messages, std::vector<std::string>{R"({"last":true})"});
    EXPECT_EQ(session->state(), CastReceiverSession::State::Connected);
    EXPECT_FALSE(delegate->hasPrefix("failed"));
}

TEST_F(CastReceiverSessionTest, channelRules_refuseReservedNamespacesAndNonJson) {
    auto session = makeSession();
    struct Named : CastChannel {
        using CastChannel::CastChannel;
    };
    for (const char* ns : {"urn:x-cast:com.google.cast.receiver", "urn:x-cast:com.google.cast.media", "urn:x-cast:",
                           "http://example.com", "urn:x-cast:with space"})
        EXPECT_FALSE(session->addChannel(std::make_shared<Named>(ns))) << ns;
    auto channel = std::make_shared<RecordingChannel>();
    EXPECT_TRUE(session->addChannel(channel));
    EXPECT_FALSE(session->addChannel(std::make_shared<RecordingChannel>())); // same namespace twice

    auto early = channel->sendTextMessage("{}");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, static_cast<long>(CastErrorCode::NotConnected));
    connect(session);
    launch(session);
    auto notJson = channel->sendTextMessage("not json");
    ASSERT_FALSE(notJson);
    EXPECT_EQ(notJson.error().code, static_cast<long>(CastErrorCode::InvalidMessage));
    EXPECT_TRUE(fake.received(kNamespace).empty());
}

TEST_F(CastReceiverSessionTest, disconnect_leavesApplicationRunningAndClosesQuietly) {
    auto session = makeSession();
    auto channel = std::make_shared<RecordingChannel>();
    session->addChannel(channel);
    connect(session);
    launch(session);
    auto before = delegate->events.size();
    session->disconnect();
    EXPECT_EQ(session->state(), CastReceiverSession::State::Disconnected);
    EXPECT_EQ(channel->disconnects, 1);
    ASSERT_TRUE(waitUntil([&] { return fake.openConnections() == 0; }));
    drain();
    EXPECT_EQ(delegate->events.size(), before);
    EXPECT_TRUE(fake.runningApplication().has_value());
    // The receiver was told: both virtual connections closed.
    std::vector<std::string> closes;
    for (auto& e : fake.received("urn:x-cast:com.google.cast.tp.connection"))
        if (e.payload.find("CLOSE") != std::string::npos)
            closes.push_back(e.destinationId);
    EXPECT_EQ(closes, (std::vector<std::string>{"web-1", "receiver-0"}));
}

TEST_F(CastReceiverSessionTest, stopApplication_endsItOnTheReceiver) {
    auto session = makeSession();
    connect(session);
    launch(session);
    ASSERT_TRUE(session->stopApplication());
    ASSERT_TRUE(waitUntil([&] { return delegate->hasPrefix("appDisconnected"); }));
    EXPECT_FALSE(fake.runningApplication().has_value());
}

struct AuthCase {
    const char* name;
    FakeCastReceiver::DeviceAuthentication mode;
    const char* expected;
};

TEST_F(CastReceiverSessionTest, deviceAuthentication_onlyGenuineReceiversConnect) {
    std::vector<AuthCase> cases = {
        {"genuine", FakeCastReceiver::DeviceAuthentication::Genuine, "connected"},
        {"foreign device", FakeCastReceiver::DeviceAuthentication::ForeignDevice, "failed:6"},
        {"no answer", FakeCastReceiver::DeviceAuthentication::Off, "failed:8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->events.clear();
        fake.setDeviceAuthentication(c.mode);
        CastSessionOptions options;
        options.deviceAuthenticationRoot = fake.deviceAuthenticationRoot();
        auto before = fake.received().size();
        auto challenges = fake.received("urn:x-cast:com.google.cast.tp.deviceauth").size();
        auto session = makeSession(options);
        session->connect();
        ASSERT_TRUE(waitUntil(
            [&] { return fake.received("urn:x-cast:com.google.cast.tp.deviceauth").size() == challenges + 1; }));
        if (c.mode == FakeCastReceiver::DeviceAuthentication::Off) {
            drain();
            EXPECT_TRUE(delegate->events.empty());
            advance(options.connectTimeout);
        }
        ASSERT_TRUE(waitUntil([&] { return !delegate->events.empty(); }));
        EXPECT_EQ(delegate->events.front(), c.expected);
        if (c.mode != FakeCastReceiver::DeviceAuthentication::Genuine) {
            // Nothing but the challenge went out.
            auto all = fake.received();
            ASSERT_EQ(all.size(), before + 1);
            EXPECT_EQ(all.back().nameSpace, "urn:x-cast:com.google.cast.tp.deviceauth");
        }
        session.reset();
        ASSERT_TRUE(waitUntil([&] { return fake.openConnections() == 0; }));
    }
}

} // namespace
} // namespace quoravel::platform
