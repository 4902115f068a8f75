#pragma once

#include "platform/services/cast/CastEnvelope.h"
#include "platform/services/cast/CastReceiver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quoravel::test {

// A cast receiver on 127.0.0.1 that speaks the real protocol over TLS, for
// tests: framed protobuf messages; CONNECT and CLOSE; PING answered with
// PONG; GET_STATUS, GET_APP_AVAILABILITY, LAUNCH, STOP and SET_VOLUME on the
// receiver namespace; custom-namespace text to the running application,
// echoed back unless a handler scripts the answer; and the device
// authentication challenge when enabled. Faults on demand: drop every
// connection, stop answering heartbeats or anything at all, present another
// certificate, send raw bytes.
//
// Its certificate is self-signed and made at run time, as receivers' are.
// Each connection runs on its own thread; every member may be called from
// any thread.
class FakeCastReceiver {
public:
    struct RunningApplication {
        std::string applicationId;
        std::string sessionId;
        std::string transportId;
    };
    enum class DeviceAuthentication { Off, Genuine, ForeignDevice };

    explicit FakeCastReceiver(std::set<std::string> availableApplications = {});
    ~FakeCastReceiver();
    FakeCastReceiver(const FakeCastReceiver&) = delete;
    FakeCastReceiver& operator=(const FakeCastReceiver&) = delete;

    std::uint16_t port() const { return port_; }
    // This receiver as discovery would report it.
    platform::CastReceiver receiver(std::string deviceId = "fake-receiver") const;

    void setAvailable(const std::string& applicationId, bool available);
    void setAnswersHeartbeats(bool answers);
    // While frozen, what comes in is recorded and nothing is answered: no
    // PONG, no status, no application reply; the connection stays open, as
    // with a device that hung.
    void setFrozen(bool frozen);
    // While held, a LAUNCH is recorded and left unanswered (an application
    // slow to start); the test sends the statuses it wants instead.
    void setHoldsLaunches(bool holds);
    // Connections from now on see a new certificate (and key).
    void rotateCertificate();
    // Genuine: answers the challenge with a device certificate under
    // `deviceAuthenticationRoot()`. ForeignDevice: answers with a device
    // certificate under another root.
    void setDeviceAuthentication(DeviceAuthentication mode);
    std::string deviceAuthenticationRoot() const;
    // Scripts the application's answers on custom namespaces: given the
    // namespace and the text, the reply to send (none for silence).
    // Without a handler every message is echoed.
    void setCustomHandler(std::function<std::optional<std::string>(const std::string&, const std::string&)> handler);

    // Closes every open connection (a TCP close after TLS close_notify is not sent).
    void dropConnections();
    // Writes these bytes as they are to every open connection.
    void sendRaw(const std::string& bytes);
    // Sends one message to every open connection.
    void send(const platform::CastEnvelope& envelope);
    // Text from the running application on `nameSpace` to every connection,
    // addressed to the sender id that connection's sender gave itself.
    void sendFromApplication(const std::string& nameSpace, const std::string& text);
    // The application stops (as if ended on the receiver); status broadcast.
    void stopApplication();
    // The level and mute change on the receiver itself; status broadcast.
    void setVolume(float level, bool muted);

    // Everything received, in order, across connections.
    std::vector<platform::CastEnvelope> received() const;
    std::vector<platform::CastEnvelope> received(const std::string& nameSpace) const;
    std::size_t pingsReceived() const;
    int connectionsAccepted() const;
    int openConnections() const;
    // Connections the receiver closed because their sender sent a broken frame.
    int framingFailures() const;
    std::optional<RunningApplication> runningApplication() const;
    float volume() const;
    bool muted() const;

    struct Identity;
    struct Connection;

private:
    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    void handle(Connection& connection, const platform::CastEnvelope& envelope);
    std::string statusJson(std::optional<long long> requestId) const; // mutex held
    void broadcastStatus();

    mutable std::mutex mutex_;
    std::set<std::string> available_;
    bool answersHeartbeats_ = true;
    bool frozen_ = false;
    bool holdsLaunches_ = false;
    DeviceAuthentication deviceAuthentication_ = DeviceAuthentication::Off;
    std::function<std::optional<std::string>(const std::string&, const std::string&)> customHandler_;
    std::optional<RunningApplication> running_;
    float volume_ = 0.5f;
    bool muted_ = false;
    int sessionCounter_ = 0;
    std::vector<platform::CastEnvelope> received_;
    std::size_t pings_ = 0;
    int accepted_ = 0;
    int framingFailures_ = 0;
    std::shared_ptr<const Identity> identity_;
    std::vector<std::weak_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;

    std::atomic<bool> stop_{false};
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;
};

} // namespace quoravel::test
