#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/cast/CastChannel.h"
#include "platform/services/cast/CastReceiver.h"
#include "platform/services/cast/CastReceiverStatus.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

class CastDeviceAuthenticator;
class CastTransport;
class CastReceiverSession;
class Preferences;
struct CastEnvelope;

// Told of a session's progress and failures, on the main loop, in this
// order: connected; then (after launchApplication) connected to the
// application; volume reports whenever the receiver's level or mute change.
// Any failure ends the session: the application disconnected (if it was
// connected) or failed to connect (if it was being launched), then failed to
// connect for the device connection itself. A delegate may drop or
// disconnect the session from inside any callback; nothing more is told then.
class CastReceiverSessionDelegate {
public:
    virtual ~CastReceiverSessionDelegate() = default;
    virtual void receiverSessionDidConnect(CastReceiverSession& session) {}
    virtual void receiverSessionDidConnectToApplication(CastReceiverSession& session,
                                                        const CastApplicationMetadata& metadata,
                                                        const std::string& sessionId, bool launchedApplication) {}
    virtual void receiverSessionDidFailToConnect(CastReceiverSession& session, const Error& error) {}
    virtual void receiverSessionDidFailToConnectToApplication(CastReceiverSession& session, const Error& error) {}
    virtual void receiverSessionDidDisconnectFromApplication(CastReceiverSession& session, const Error& error) {}
    virtual void receiverSessionVolumeDidChange(CastReceiverSession& session, float level, bool muted) {}
};

struct CastSessionOptions {
    // Lookup, TCP, TLS, device authentication and the first status together
    // (run-loop clock; the worker also gives up after this much real time).
    Duration connectTimeout = std::chrono::seconds(10);
    // A PING this often; the connection is dead after this many in a row
    // pass without anything heard from the receiver.
    Duration heartbeatInterval = std::chrono::seconds(5);
    int missedHeartbeatsAllowed = 3;
    // From LAUNCH to the application's status (run-loop clock).
    Duration launchTimeout = std::chrono::seconds(30);
    // Where certificate pins live; Preferences::standard() when null.
    Preferences* preferences = nullptr;
    // PEM trust anchors for device authentication; when set, every
    // connection must pass the challenge before anything else is sent.
    std::optional<std::string> deviceAuthenticationRoot;
    // This sender's id on the connection; receivers address their answers
    // and the application's messages to it.
    std::string senderId = "sender-0";
};

// The connection to one receiver: TLS with a pinned certificate, the virtual
// connection to the receiver platform, heartbeats, the receiver's status and
// volume, launching one application and joining its transport, and custom
// channels to it.
//
// Main thread only (the socket work runs on the session's own worker and is
// posted back). Made with `make`; the owner holds it, channels and the
// worker know it weakly. Destroying it closes the connection without
// callbacks. Timers run on the main run loop's clock.
class CastReceiverSession : public std::enable_shared_from_this<CastReceiverSession> {
public:
    enum class State { Disconnected, Connecting, Connected };

    // `clientName` goes to the receiver as the sender's user agent.
    static std::shared_ptr<CastReceiverSession> make(CastReceiver receiver, std::string clientName,
                                                     CastSessionOptions options = {});
    ~CastReceiverSession();
    CastReceiverSession(const CastReceiverSession&) = delete;
    CastReceiverSession& operator=(const CastReceiverSession&) = delete;

    void setDelegate(std::weak_ptr<CastReceiverSessionDelegate> delegate) { delegate_ = std::move(delegate); }
    const CastReceiver& receiver() const { return receiver_; }
    State state() const { return state_; }
    bool isConnectedToApplication() const { return application_.has_value(); }
    const std::optional<CastApplicationMetadata>& application() const { return application_; }
    // The last status the receiver reported, if any.
    const std::optional<CastReceiverStatus>& receiverStatus() const { return status_; }

    // Starts connecting; does nothing unless Disconnected. Progress and
    // failure come only through the delegate.
    void connect();
    // Leaves the receiver (its application keeps running) and closes the
    // connection. No delegate callback; channels are told didDisconnect.
    void disconnect();

    // Joins the application when it runs already, else launches it; the
    // outcome comes through the delegate. False when not Connected.
    bool launchApplication(const std::string& applicationId);
    // Stops the connected application. False when there is none.
    bool stopApplication();
    // Asks for a fresh status. False when not Connected.
    bool requestStatus();

    // Attaches `channel`; false for a namespace that isn't a custom one or
    // already has a channel. The channel connects when the application does.
    // A channel's message whose frame would pass the protocol's 64 KiB is
    // refused with MessageTooLarge; the session stays up.
    bool addChannel(std::shared_ptr<CastChannel> channel);
    bool removeChannel(const std::shared_ptr<CastChannel>& channel);

    // The receiver's last reported volume (0, not muted, before any report).
    float deviceVolume() const { return volume_; }
    bool deviceMuted() const { return muted_; }
    // Ask the receiver to change; its next status confirms. `level` is
    // clamped to 0...1. False when not Connected.
    bool setDeviceVolume(float level);
    bool setDeviceMuted(bool muted);

    // Frames received on the current connection (diagnostics, tests).
    std::uint64_t messagesReceived() const { return messagesReceived_; }
    // Times the receiver was heard from over the session's whole life: a
    // frame of any kind (heartbeats too), or its closing the connection. A
    // count that stops while heartbeats go out is a receiver that stopped
    // answering without going away.
    std::uint64_t heardCount() const { return heardCount_; }

    // The sender id of connections that don't choose their own (probes).
    static constexpr const char* senderId = "sender-0";
    // Receiver-namespace messages dropped because they could not be read
    // (diagnostics, tests).
    std::uint64_t ignoredReceiverMessages() const { return ignoredReceiverMessages_; }

private:
    enum class Phase { Idle, Tls, Authenticating, AwaitingStatus, Ready };

    CastReceiverSession(CastReceiver receiver, std::string clientName, CastSessionOptions options);
    void onTransportConnected(const std::string& certificateDer);
    void onReceived(const CastEnvelope& envelope);
    void onTransportClosed(const Error& error);
    void openVirtualConnection();
    void handleReceiverMessage(const CastEnvelope& envelope);
    void ignoreReceiverMessage(const Error& why);
    void handleStatus(const CastReceiverStatus& status);
    void joinApplication(const CastApplicationMetadata& app, bool launched);
    void applicationEnded(const Error& error);
    void heartbeatTick();
    // Ends the session and tells the delegate, see the delegate's order.
    void fail(const Error& error);
    void closeQuietly();
    void send(std::string_view nameSpace, std::string_view destination, const nlohmann::json& message);
    Result<void> sendCustom(const std::string& nameSpace, const std::string& text);
    long long nextRequestId() { return ++requestId_; }
    template <class F>
    void tell(F&& f);

    CastReceiver receiver_;
    std::string clientName_;
    CastSessionOptions options_;
    std::weak_ptr<CastReceiverSessionDelegate> delegate_;
    State state_ = State::Disconnected;
    Phase phase_ = Phase::Idle;
    std::unique_ptr<CastTransport> transport_;
    std::unique_ptr<CastDeviceAuthenticator> authenticator_;
    std::string peerCertificate_;
    // Bumped by every connect and close, so late callbacks of an old
    // connection are recognised.
    std::uint64_t generation_ = 0;
    TimerHandle connectTimer_;
    TimerHandle heartbeatTimer_;
    TimerHandle launchTimer_;
    bool heardSinceTick_ = false;
    int missedBeats_ = 0;
    long long requestId_ = 0;
    std::uint64_t messagesReceived_ = 0;
    std::uint64_t heardCount_ = 0;
    std::uint64_t ignoredReceiverMessages_ = 0;
    std::optional<CastReceiverStatus> status_;
    float volume_ = 0.0f;
    bool muted_ = false;
    bool volumeReported_ = false;
    std::optional<std::string> wantedApplication_;
    std::optional<long long> launchRequest_;
    std::optional<CastApplicationMetadata> application_;
    std::vector<std::shared_ptr<CastChannel>> channels_;
};

} // namespace quoravel::platform
