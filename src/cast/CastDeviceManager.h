#pragma once

#include "cast/CastMessenger.h"
#include "platform/foundation/Object.h"
#include "platform/services/cast/CastReceiver.h"
#include "platform/services/cast/CastReceiverSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {

class CastDeviceManager;

// The connection's state; named inside the manager as CastDeviceManager::State.
enum class CastDeviceManagerState { notConnected, connecting, connected };

// Told of every change of the connection state, before anything else the
// change sets off. Main thread.
class CastDeviceManagerDelegate {
public:
    virtual ~CastDeviceManagerDelegate() = default;
    virtual void castDeviceManagerDidChangeState(CastDeviceManager& manager, CastDeviceManagerState state) = 0;
};

// What a connection needs to know of the build.
struct CastConnectionSettings {
    // The receiver application to launch; the only one a load is sent to.
    std::string applicationId;
    std::string customNamespace;
    // Goes to the receiver as the sender's name (the bundle identifier).
    std::string clientName;
    platform::CastSessionOptions sessionOptions;
};

// The one cast connection of the process: the session with the receiver the
// listener picked, the launch of our receiver application, the message
// channel attached to it, a three-valued state told to one delegate, one
// deferred action run when the connection becomes usable, and the
// receiver's volume passed through.
//
// Main thread only; the session delivers its callbacks on the main loop.
// Holds the session and the messenger; the delegate weakly; the two actions
// strongly until replaced, run or cleared.
class CastDeviceManager : public platform::Object,
                          public platform::CastReceiverSessionDelegate,
                          public std::enable_shared_from_this<CastDeviceManager> {
public:
    using State = CastDeviceManagerState;
    // Posted (object: the manager) after a session failed or the receiver
    // went away, once the state is notConnected and the session dropped; not
    // after a disconnect the program asked for.
    static constexpr const char* SessionDidFailNotification = "CastDeviceManagerSessionDidFailNotification";

    static std::shared_ptr<CastDeviceManager> make(CastConnectionSettings settings);
    // The process's connection, made on first use from the bundle's
    // configuration; a build without valid casting settings is broken.
    static const std::shared_ptr<CastDeviceManager>& singleton();

    // Makes a new session for `device` (an earlier one is dropped without
    // being disconnected). The state is not touched.
    void setDevice(const platform::CastReceiver& device);
    // Starts connecting to the device set last.
    void connect();
    // Ends the connection and forgets the deferred action, so a load meant
    // for this receiver never runs on the next one.
    void disconnect();

    State state() const { return state_; }
    // The receiver selected last; none once the state became notConnected.
    const std::optional<platform::CastReceiver>& connectedDevice() const { return connectedDevice_; }
    const std::shared_ptr<CastMessenger>& messenger() const { return messenger_; }
    const CastConnectionSettings& settings() const { return settings_; }
    bool hasSession() const { return session_ != nullptr; }
    // The library's session for the receiver set last, if any.
    const std::shared_ptr<platform::CastReceiverSession>& session() const { return session_; }

    // 0.0 and muted without a session; the setters then do nothing.
    float volume() const;
    void setVolume(float level);
    bool isMuted() const;
    void setMuted(bool muted);

    // Runs once when the state next becomes connected; replaces an earlier
    // one. Cleared by disconnect and by a failure.
    void setRunOnConnected(std::function<void()> action) { runOnConnected_ = std::move(action); }
    bool hasRunOnConnected() const { return static_cast<bool>(runOnConnected_); }
    // Told every volume report of the receiver: (level, muted).
    void setVolumeListener(std::function<void(float, bool)> listener) { volumeListener_ = std::move(listener); }
    void setDelegate(std::weak_ptr<CastDeviceManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Session callbacks.
    void receiverSessionDidConnect(platform::CastReceiverSession& session) override;
    void receiverSessionDidConnectToApplication(platform::CastReceiverSession& session,
                                                const platform::CastApplicationMetadata& metadata,
                                                const std::string& sessionId, bool launchedApplication) override;
    void receiverSessionDidFailToConnect(platform::CastReceiverSession& session,
                                         const platform::Error& error) override;
    void receiverSessionDidFailToConnectToApplication(platform::CastReceiverSession& session,
                                                      const platform::Error& error) override;
    void receiverSessionDidDisconnectFromApplication(platform::CastReceiverSession& session,
                                                     const platform::Error& error) override;
    void receiverSessionVolumeDidChange(platform::CastReceiverSession& session, float level,
                                        bool muted) override;

private:
    explicit CastDeviceManager(CastConnectionSettings settings);
    void setState(State state);
    void fail();
    bool isCurrent(const platform::CastReceiverSession& session) const { return &session == session_.get(); }

    CastConnectionSettings settings_;
    std::shared_ptr<platform::CastReceiverSession> session_;
    std::shared_ptr<CastMessenger> messenger_;
    State state_ = State::notConnected;
    std::optional<platform::CastReceiver> connectedDevice_;
    std::weak_ptr<CastDeviceManagerDelegate> delegate_;
    std::function<void()> runOnConnected_;
    std::function<void(float, bool)> volumeListener_;
};

} // namespace quoravel
