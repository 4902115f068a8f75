/*
 * Drives one connection to a receiver through its phases: TLS and certificate check, optional
 * device authentication, virtual connection, first status, ready. Frames arrive in onReceived,
 * which sorts them by phase, then namespace and sender, and passes receiver status to
 * handleStatus, where connecting, joining an application and volume changes are decided. Failures
 * of the connection go through fail, which closes before it tells the delegate. Delegate and
 * channel callbacks may re-enter the session, so state is updated before they run, and code that
 * continues afterwards compares generation_ to see whether its connection is still the current
 * one.
 */
#include "platform/services/cast/CastReceiverSession.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Preferences.h"
#include "platform/services/cast/CastDeviceAuthenticator.h"
#include "platform/services/cast/CastEnvelope.h"
#include "platform/services/cast/CastNamespaces.h"
#include "platform/services/cast/CastTransport.h"
#include "platform/services/cast/CastTrustStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quoravel::platform {

namespace ns = cast_namespace;

std::shared_ptr<CastReceiverSession> CastReceiverSession::make(CastReceiver receiver, std::string clientName,
                                                               CastSessionOptions options) {
    return std::shared_ptr<CastReceiverSession>(
        new CastReceiverSession(std::move(receiver), std::move(clientName), std::move(options)));
}

CastReceiverSession::CastReceiverSession(CastReceiver receiver, std::string clientName, CastSessionOptions options)
    : receiver_(std::move(receiver)), clientName_(std::move(clientName)), options_(std::move(options)) {
    // With 0 allowed, heartbeatTick would fail on its first tick even after hearing from the
    // receiver, because 0 missed already satisfies the comparison.
    if (options_.missedHeartbeatsAllowed < 1)
        options_.missedHeartbeatsAllowed = 1;
    // The id is both the source of our frames and the filter on incoming ones, so it can be
    // neither empty nor the id that addresses everybody.
    if (options_.senderId.empty() || options_.senderId == ns::broadcastId)
        options_.senderId = senderId;
}

CastReceiverSession::~CastReceiverSession() {
    // Quietly: the owner is going, nobody is left to tell.
    transport_.reset();
}

template <class F>
void CastReceiverSession::tell(F&& f) {
    // The locked pointer keeps the delegate alive until its callback returns, even if its owner
    // drops it meanwhile.
    if (auto delegate = delegate_.lock())
        f(*delegate);
}

void CastReceiverSession::connect() {
    if (state_ != State::Disconnected)
        return;
    state_ = State::Connecting;
    phase_ = Phase::Tls;
    ++generation_;
    // The old status is cleared here and not on close, so receiverStatus() still answers after a
    // disconnect. heardCount_ and requestId_ are left alone and run on across connections.
    status_.reset();
    // volume_ and muted_ keep their old values, but the first volume report of the new connection
    // is passed on even if it equals them.
    volumeReported_ = false;
    heardSinceTick_ = false;
    missedBeats_ = 0;
    messagesReceived_ = 0;
    std::weak_ptr<CastReceiverSession> weak = weak_from_this();
    auto generation = generation_;
    // Wraps a handler so that it runs only while the session lives and this connection is the
    // current one. The locked pointer also holds the session through the handler, so a delegate
    // may release it from inside.
    auto guard = [weak, generation](auto&& body) {
        return [weak, generation, body = std::forward<decltype(body)>(body)](auto&&... args) mutable {
            auto self = weak.lock();
            if (self && self->generation_ == generation)
                body(*self, std::forward<decltype(args)>(args)...);
        };
    };
    CastTransportEvents events;
    events.connected = guard([](CastReceiverSession& s, const std::string& der) { s.onTransportConnected(der); });
    events.received = guard([](CastReceiverSession& s, CastEnvelope envelope) { s.onReceived(envelope); });
    events.closed = guard([](CastReceiverSession& s, const Error& error) { s.onTransportClosed(error); });
    transport_ = std::make_unique<CastTransport>(RunLoop::main(), std::move(events));
    transport_->start(receiver_.host, receiver_.port, options_.connectTimeout);
    // One timer spans all phases up to Ready and is not restarted between them. With the default
    // 10 seconds, a TLS setup that takes 6 leaves 4 for authentication and the first status.
    connectTimer_ = RunLoop::main().scheduleTimer(options_.connectTimeout, Repeats::No, [weak] {
        if (auto self = weak.lock(); self && self->phase_ != Phase::Ready)
            self->fail(makeCastError(CastErrorCode::Timeout, "receiver did not answer in time"));
    });
}

void CastReceiverSession::disconnect() {
    if (state_ == State::Disconnected)
        return;
    // The application's connection is closed before the platform's that carries it. Before Ready
    // no CLOSE is sent and the transport is simply dropped.
    if (transport_ && phase_ == Phase::Ready) {
        if (application_)
            send(ns::connection, application_->transportId, {{"type", "CLOSE"}});
        send(ns::connection, ns::platformReceiverId, {{"type", "CLOSE"}});
    }
    closeQuietly();
}

void CastReceiverSession::closeQuietly() {
    // Comes first, so that anything the old transport still delivers is already stale by the time
    // the rest is torn down.
    ++generation_;
    // Frames queued just before (a CLOSE) get one try on the way out; the
    // receiver notices the TCP close either way.
    transport_.reset();
    authenticator_.reset();
    connectTimer_.invalidate();
    heartbeatTimer_.invalidate();
    launchTimer_.invalidate();
    // State, phase and application are all cleared before the channels hear of it, so a channel
    // that calls back into the session finds it Disconnected.
    state_ = State::Disconnected;
    phase_ = Phase::Idle;
    wantedApplication_.reset();
    launchRequest_.reset();
    bool hadApplication = application_.has_value();
    application_.reset();
    if (hadApplication) {
        // A copy, because a channel may be added or removed while the others are being told.
        auto channels = channels_;
        for (auto& channel : channels)
            channel->setConnected(false);
    }
}

void CastReceiverSession::fail(const Error& error) {
    if (state_ == State::Disconnected)
        return;
    // Keeps the object alive to the end of this method, whatever the callbacks release.
    auto self = shared_from_this();
    // Both flags are read now because closeQuietly clears application_ and wantedApplication_.
    // They choose which application callback, if any, comes before the one for the connection.
    bool hadApplication = application_.has_value();
    bool wasLaunching = !hadApplication && wantedApplication_.has_value();
    closeQuietly();
    auto generation = generation_;
    // Counts self and everyone else holding the session. With an owner, the guard around a
    // transport handler and self, that is 3; if the owner lets go inside the first callback it
    // drops to 2, and the second callback is skipped.
    auto holders = self.use_count();
    if (hadApplication)
        tell([&](auto& d) { d.receiverSessionDidDisconnectFromApplication(*this, error); });
    else if (wasLaunching)
        tell([&](auto& d) { d.receiverSessionDidFailToConnectToApplication(*this, error); });
    // The delegate may have reconnected us, or let go of us (one holder
    // fewer), from inside the first callback.
    if (generation != generation_ || self.use_count() < holders)
        return;
    tell([&](auto& d) { d.receiverSessionDidFailToConnect(*this, error); });
}

void CastReceiverSession::onTransportClosed(const Error& error) {
    // The close came from the other end: it was there to close it.
    ++heardCount_;
    fail(error);
}

void CastReceiverSession::onTransportConnected(const std::string& certificateDer) {
    if (phase_ != Phase::Tls)
        return;
    Preferences& preferences = options_.preferences ? *options_.preferences : Preferences::standard();
    CastTrustStore trust(preferences);
    // A failing trust store and a mismatched certificate both end the session here, before any
    // Cast message has been sent.
    auto verdict = trust.verifyOrPin(receiver_.deviceId, certificateDer);
    if (!verdict) {
        fail(verdict.error());
        return;
    }
    if (*verdict == CastTrustStore::Verdict::Mismatch) {
        fail(makeCastError(CastErrorCode::CertificateMismatch,
                           "receiver " + receiver_.deviceId + " presented a certificate other than the pinned one"));
        return;
    }
    // Kept for the authentication step, which checks the receiver's answer against the certificate
    // this TLS connection presented.
    peerCertificate_ = certificateDer;
    if (options_.deviceAuthenticationRoot) {
        auto authenticator = CastDeviceAuthenticator::make(*options_.deviceAuthenticationRoot);
        if (!authenticator) {
            fail(authenticator.error());
            return;
        }
        authenticator_ = std::make_unique<CastDeviceAuthenticator>(std::move(*authenticator));
        phase_ = Phase::Authenticating;
        // Goes straight to the transport because send() marks its frames as text and dumps JSON,
        // while the challenge is a binary payload.
        CastEnvelope challenge{options_.senderId, std::string(ns::platformReceiverId), std::string(ns::deviceAuth), true,
                               authenticator_->challenge()};
        transport_->send(challenge);
        return;
    }
    openVirtualConnection();
}

// Reached directly after the certificate check, or from onReceived once authentication has passed.
// The CONNECT has to precede the status request, and the status that comes back is what moves the
// phase to Ready in handleStatus.
void CastReceiverSession::openVirtualConnection() {
    phase_ = Phase::AwaitingStatus;
    send(ns::connection, ns::platformReceiverId,
         {{"type", "CONNECT"}, {"origin", nlohmann::json::object()}, {"userAgent", clientName_}});
    heartbeatTimer_ = RunLoop::main().scheduleTimer(options_.heartbeatInterval, Repeats::Yes,
                                                    [weak = weak_from_this()] {
                                                        if (auto self = weak.lock())
                                                            self->heartbeatTick();
                                                    });
    send(ns::receiver, ns::platformReceiverId, {{"type", "GET_STATUS"}, {"requestId", nextRequestId()}});
}

// Each tick judges the interval just past and then sends the next PING. With 5 seconds and 3
// allowed, a receiver last heard just before one tick gets counts of 1, 2 and 3 on the following
// ticks and fails 15 seconds after that tick. Any frame in between, not only a PONG, sets the
// count back to 0.
void CastReceiverSession::heartbeatTick() {
    if (heardSinceTick_)
        missedBeats_ = 0;
    else
        ++missedBeats_;
    heardSinceTick_ = false;
    if (missedBeats_ >= options_.missedHeartbeatsAllowed) {
        fail(makeCastError(CastErrorCode::HeartbeatLost, "receiver stopped answering heartbeats"));
        return;
    }
    send(ns::heartbeat, ns::platformReceiverId, {{"type", "PING"}});
}

// For JSON text messages. Without a transport the message is dropped silently, so callers that
// must report an outcome check the state first.
void CastReceiverSession::send(std::string_view nameSpace, std::string_view destination, const nlohmann::json& message) {
    if (!transport_)
        return;
    transport_->send(
        CastEnvelope{options_.senderId, std::string(destination), std::string(nameSpace), false, message.dump()});
}

Result<void> CastReceiverSession::sendCustom(const std::string& nameSpace, const std::string& text) {
    if (!transport_ || !application_)
        return std::unexpected(makeCastError(CastErrorCode::NotConnected, "no application connected"));
    // A receiver drops the connection over a frame past the limit (and the
    // echo of one would break our own reader), so it never leaves.
    if (text.size() >= CastEnvelope::maxFrameSize)
        return std::unexpected(makeCastError(CastErrorCode::MessageTooLarge, "cast message over 64 KiB"));
    // The limit applies to the whole frame, ids and namespace included. A text of 65,530 bytes
    // passes the check above, yet the 8 bytes of "sender-0" alone take it past 65,536. The first
    // check spares building an envelope for text that can't fit anyway.
    CastEnvelope envelope{options_.senderId, application_->transportId, nameSpace, false, text};
    if (envelope.frameSize() > CastEnvelope::maxFrameSize)
        return std::unexpected(makeCastError(CastErrorCode::MessageTooLarge, "cast message over 64 KiB"));
    transport_->send(envelope);
    return {};
}

void CastReceiverSession::onReceived(const CastEnvelope& envelope) {
    if (state_ == State::Disconnected)
        return;
    // Counted before the address filter: a frame meant for another sender still proves that the
    // receiver is alive.
    heardSinceTick_ = true;
    ++messagesReceived_;
    ++heardCount_;
    // Only what is addressed to us; another sender's traffic is none of ours.
    if (envelope.destinationId != options_.senderId && envelope.destinationId != ns::broadcastId)
        return;
    // Until the challenge is answered, everything but a binary device-auth frame from the platform
    // is ignored, so no status or application message can take effect early.
    if (phase_ == Phase::Authenticating) {
        if (envelope.nameSpace != ns::deviceAuth || !envelope.binary || envelope.sourceId != ns::platformReceiverId)
            return;
        auto verified = authenticator_->verify(envelope.payload, peerCertificate_);
        // Good for one answer only: it is dropped whether the check passed or not, and a failure
        // ends the session.
        authenticator_.reset();
        if (!verified) {
            fail(verified.error());
            return;
        }
        openVirtualConnection();
        return;
    }
    if (envelope.binary)
        return;
    if (envelope.nameSpace == ns::heartbeat) {
        // Unreadable JSON becomes a discarded value, which is not an object, so the check below
        // skips it without an exception. A missing type reads as null and a type that isn't a
        // string compares unequal, so neither needs its own case.
        auto message = parseJson(envelope.payload).value_or(nlohmann::json::value_t::discarded);
        if (message.is_object() && message.value("type", nlohmann::json()) == "PING")
            send(ns::heartbeat, envelope.sourceId == ns::platformReceiverId ? ns::platformReceiverId : envelope.sourceId,
                 {{"type", "PONG"}});
        return;
    }
    if (envelope.nameSpace == ns::connection) {
        auto message = parseJson(envelope.payload).value_or(nlohmann::json::value_t::discarded);
        if (!message.is_object() || message.value("type", nlohmann::json()) != "CLOSE")
            return;
        // A CLOSE from the platform ends the whole session, while one from the application's
        // transport ends only the application. From any other source it is ignored.
        if (envelope.sourceId == ns::platformReceiverId)
            fail(makeCastError(CastErrorCode::ConnectionClosed, "receiver closed the connection"));
        else if (application_ && envelope.sourceId == application_->transportId)
            applicationEnded(makeCastError(CastErrorCode::ApplicationStopped, "the application closed its connection"));
        return;
    }
    if (envelope.nameSpace == ns::receiver) {
        if (envelope.sourceId == ns::platformReceiverId)
            handleReceiverMessage(envelope);
        return;
    }
    // A custom namespace: only from the connected application, only to the
    // channel of that namespace.
    if (!application_ || envelope.sourceId != application_->transportId)
        return;
    for (auto& channel : channels_) {
        if (channel->protocolNamespace() == envelope.nameSpace) {
            // The channel may remove itself while handling the message. The extra reference keeps
            // it alive, and returning right after means the changed vector is not iterated
            // further. One match is enough, since addChannel admits one channel per namespace.
            auto keep = channel;
            keep->didReceiveTextMessage(envelope.payload);
            return;
        }
    }
}

void CastReceiverSession::handleReceiverMessage(const CastEnvelope& envelope) {
    auto reply = CastReceiverReply::parse(envelope.payload);
    if (!reply) {
        ignoreReceiverMessage(reply.error());
        return;
    }
    switch (reply->kind) {
    case CastReceiverReply::Kind::Status:
        handleStatus(reply->status);
        return;
    case CastReceiverReply::Kind::LaunchError:
    case CastReceiverReply::Kind::InvalidRequest:
        // Only a refusal of the latest launch counts. If the status request took id 1, a launch of
        // one application 2 and a launch of another 3, a late refusal of 2 is ignored and the
        // launch with id 3 goes on.
        if (launchRequest_ && reply->requestId == launchRequest_) {
            auto self = shared_from_this();
            // The launch is forgotten before the delegate is told, so the delegate can call
            // launchApplication again from the callback without its new request being wiped.
            launchRequest_.reset();
            wantedApplication_.reset();
            launchTimer_.invalidate();
            auto error = makeCastError(CastErrorCode::LaunchFailed, "receiver refused the launch: " +
                                                                        (reply->reason.empty() ? reply->type : reply->reason));
            tell([&](auto& d) { d.receiverSessionDidFailToConnectToApplication(*this, error); });
        }
        return;
    default:
        return;
    }
}

void CastReceiverSession::ignoreReceiverMessage(const Error& why) {
    // Receivers written elsewhere send messages of their own making; the
    // frame around them was sound, so the connection is. One line per
    // session tells of it without flooding the log.
    if (ignoredReceiverMessages_++ == 0)
        std::fprintf(stderr, "Cast: ignoring a message of receiver %s that can't be read (%s); later ones unlogged\n",
                     receiver_.deviceId.c_str(), why.description.c_str());
}

void CastReceiverSession::handleStatus(const CastReceiverStatus& status) {
    auto self = shared_from_this();
    // Every callback below may disconnect or reconnect the session. A changed generation means
    // this status belongs to a connection that is over, and the rest of it is skipped.
    auto generation = generation_;
    // Stored before any callback, so a delegate that calls launchApplication as soon as it is
    // connected can already find a running application to join.
    status_ = status;
    if (phase_ == Phase::AwaitingStatus) {
        phase_ = Phase::Ready;
        state_ = State::Connected;
        connectTimer_.invalidate();
        tell([&](auto& d) { d.receiverSessionDidConnect(*this); });
        if (generation != generation_)
            return;
    }
    if (phase_ != Phase::Ready)
        return;

    // Matched by session id and not application id: the same application restarted under a new
    // session counts as the old one having ended.
    if (application_ && !status.session(application_->sessionId)) {
        applicationEnded(makeCastError(CastErrorCode::ApplicationStopped, "the application stopped"));
        if (generation != generation_)
            return;
    } else if (!application_ && wantedApplication_) {
        if (const auto* app = status.application(*wantedApplication_)) {
            // A pending launch request means we sent a LAUNCH, so the delegate is told the
            // application was launched and not merely joined.
            joinApplication(*app, launchRequest_.has_value());
            if (generation != generation_)
                return;
        }
    }

    // A status may carry only one of the two values; the other keeps its last known one. At 0.4
    // and unmuted, a status with only muted set to true gives 0.4 and true, which is reported as a
    // change.
    float level = status.volumeLevel.value_or(volume_);
    bool muted = status.muted.value_or(muted_);
    if (status.volumeLevel || status.muted) {
        // Without volumeReported_, a first report of 0 and unmuted would equal the initial values
        // and never reach the delegate.
        bool changed = !volumeReported_ || level != volume_ || muted != muted_;
        volume_ = level;
        muted_ = muted;
        volumeReported_ = true;
        if (changed)
            tell([&](auto& d) { d.receiverSessionVolumeDidChange(*this, level, muted); });
    }
}

void CastReceiverSession::joinApplication(const CastApplicationMetadata& app, bool launched) {
    // Ends the launch bookkeeping first, so neither the launch timeout nor a late refusal can
    // report a failure for an application that has been joined.
    launchTimer_.invalidate();
    launchRequest_.reset();
    wantedApplication_.reset();
    application_ = app;
    send(ns::connection, app.transportId,
         {{"type", "CONNECT"}, {"origin", nlohmann::json::object()}, {"userAgent", clientName_}});
    auto generation = generation_;
    // `app` may point into status_, which a reconnect from inside the callback clears, so the
    // delegate gets a copy.
    auto metadata = app;
    tell([&](auto& d) { d.receiverSessionDidConnectToApplication(*this, metadata, metadata.sessionId, launched); });
    if (generation != generation_ || !application_)
        return;
    // Channels are connected after the delegate has been told, so channels it adds in that
    // callback are in this copy too. The loop stops as soon as a channel's reaction ends the
    // application or the connection.
    auto channels = channels_;
    for (auto& channel : channels) {
        channel->setConnected(true);
        if (generation != generation_ || !application_)
            return;
    }
}

// Ends only the application. The device connection stays Connected and its generation is
// unchanged, so another application can be launched on it.
void CastReceiverSession::applicationEnded(const Error& error) {
    auto self = shared_from_this();
    application_.reset();
    auto channels = channels_;
    for (auto& channel : channels)
        channel->setConnected(false);
    tell([&](auto& d) { d.receiverSessionDidDisconnectFromApplication(*this, error); });
}

bool CastReceiverSession::launchApplication(const std::string& applicationId) {
    if (state_ != State::Connected || applicationId.empty())
        return false;
    // Already connected to this application: this succeeds without sending anything, and no
    // further callback follows.
    if (application_ && application_->applicationId == applicationId)
        return true;
    wantedApplication_ = applicationId;
    if (status_) {
        if (status_->application(applicationId)) {
            // Already running: join it instead of restarting it. Told on a
            // later turn, like every other outcome.
            RunLoop::main().post([weak = weak_from_this(), generation = generation_, applicationId] {
                // A turn has passed, so everything is checked again: the connection may have been
                // replaced, a status may have joined the application already, or another one may
                // be wanted by now.
                auto self = weak.lock();
                if (!self || self->generation_ != generation || self->application_ ||
                    self->wantedApplication_ != applicationId || !self->status_)
                    return;
                if (const auto* running = self->status_->application(applicationId))
                    self->joinApplication(*running, false);
            });
            return true;
        }
    }
    launchRequest_ = nextRequestId();
    // Success is not read from a direct reply to this request. It comes when handleStatus sees a
    // status that lists the wanted application.
    send(ns::receiver, ns::platformReceiverId,
         {{"type", "LAUNCH"}, {"appId", applicationId}, {"requestId", *launchRequest_}});
    launchTimer_ = RunLoop::main().scheduleTimer(options_.launchTimeout, Repeats::No, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->wantedApplication_ || self->application_)
            return;
        // Cleared before telling, so a retry from inside the callback keeps its own request.
        self->wantedApplication_.reset();
        self->launchRequest_.reset();
        auto error = makeCastError(CastErrorCode::Timeout, "the application did not start in time");
        self->tell([&](auto& d) { d.receiverSessionDidFailToConnectToApplication(*self, error); });
    });
    return true;
}

bool CastReceiverSession::stopApplication() {
    if (state_ != State::Connected || !application_)
        return false;
    // This only asks. application_ stays set until a status without its session, or a CLOSE from
    // its transport, reaches applicationEnded.
    send(ns::receiver, ns::platformReceiverId,
         {{"type", "STOP"}, {"sessionId", application_->sessionId}, {"requestId", nextRequestId()}});
    return true;
}

bool CastReceiverSession::requestStatus() {
    if (state_ != State::Connected)
        return false;
    send(ns::receiver, ns::platformReceiverId, {{"type", "GET_STATUS"}, {"requestId", nextRequestId()}});
    return true;
}

bool CastReceiverSession::addChannel(std::shared_ptr<CastChannel> channel) {
    if (!channel || !ns::isCustomNamespace(channel->protocolNamespace()))
        return false;
    for (auto& existing : channels_) {
        if (existing == channel || existing->protocolNamespace() == channel->protocolNamespace())
            return false;
    }
    // The channel gets a sender that holds the session weakly, so a channel that outlives the
    // session gets NotConnected back when it sends.
    channel->attach([weak = weak_from_this(), nameSpace = channel->protocolNamespace()](const std::string& text) -> Result<void> {
        auto self = weak.lock();
        if (!self)
            return std::unexpected(makeCastError(CastErrorCode::NotConnected, "the session is gone"));
        return self->sendCustom(nameSpace, text);
    });
    channels_.push_back(channel);
    // A channel added late catches up with the application already connected. It has its sender by
    // then and can send as soon as it is told.
    if (application_)
        channel->setConnected(true);
    return true;
}

bool CastReceiverSession::removeChannel(const std::shared_ptr<CastChannel>& channel) {
    auto it = std::find(channels_.begin(), channels_.end(), channel);
    if (it == channels_.end())
        return false;
    // `channel` may refer to the very element being erased, so a separate reference is taken
    // first. The sender is then taken away before the channel hears that it is disconnected.
    auto keep = *it;
    channels_.erase(it);
    keep->attach(nullptr);
    keep->setConnected(false);
    return true;
}

bool CastReceiverSession::setDeviceVolume(float level) {
    // NaN is refused because clamp would let it through: its comparisons with NaN are all false.
    // Other values are limited, so 1.5 becomes 1 and -0.2 becomes 0.
    if (state_ != State::Connected || std::isnan(level))
        return false;
    level = std::clamp(level, 0.0f, 1.0f);
    // volume_ is not touched here. It follows in handleStatus, so deviceVolume() gives the old
    // level until the receiver reports the new one.
    send(ns::receiver, ns::platformReceiverId,
         {{"type", "SET_VOLUME"}, {"volume", {{"level", level}}}, {"requestId", nextRequestId()}});
    return true;
}

bool CastReceiverSession::setDeviceMuted(bool muted) {
    if (state_ != State::Connected)
        return false;
    // Sends only the mute flag, with no level, so the request doesn't carry a volume that may be
    // out of date.
    send(ns::receiver, ns::platformReceiverId,
         {{"type", "SET_VOLUME"}, {"volume", {{"muted", muted}}}, {"requestId", nextRequestId()}});
    return true;
}

} // namespace quoravel::platform
