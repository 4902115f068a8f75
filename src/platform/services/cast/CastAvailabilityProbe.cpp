/*
 * Runs one question and answer over a cast connection and turns the result into a single `done`
 * call. The constructor starts the transport and a timer; connecting leads to the certificate
 * check and the two messages, and a matching reply gives the answer. Replies, a closed connection
 * and the timer all end in `finish`, which lets the first of them win.
 */
#include "platform/services/cast/CastAvailabilityProbe.h"

#include "platform/foundation/Preferences.h"
#include "platform/services/cast/CastEnvelope.h"
#include "platform/services/cast/CastNamespaces.h"
#include "platform/services/cast/CastReceiverSession.h"
#include "platform/services/cast/CastReceiverStatus.h"
#include "platform/services/cast/CastTransport.h"
#include "platform/services/cast/CastTrustStore.h"

namespace quoravel::platform {

namespace ns = cast_namespace;

namespace {
// One fixed id is enough, since each probe asks a single question on its own connection.
constexpr long long kRequestId = 1;
}

CastAvailabilityProbe::CastAvailabilityProbe(CastReceiver receiver, std::string applicationId, Duration timeout,
                                             Preferences* preferences, std::function<void(Answer)> done)
    : receiver_(std::move(receiver)), applicationId_(std::move(applicationId)), preferences_(preferences),
      done_(std::move(done)) {
    // The transport's events never outlive it, and it never outlives us.
    CastTransportEvents events;
    events.connected = [this](const std::string& der) { onConnected(der); };
    events.received = [this](CastEnvelope envelope) { onReceived(envelope); };
    events.closed = [this](const Error&) { finish(Answer::Unreachable); };
    transport_ = std::make_unique<CastTransport>(RunLoop::main(), std::move(events));
    transport_->start(receiver_.host, receiver_.port, timeout);
    // Covers the whole exchange, so a receiver that connects but doesn't reply still ends as
    // Unreachable.
    timer_ = RunLoop::main().scheduleTimer(timeout, Repeats::No, [this] { finish(Answer::Unreachable); });
}

// Defined here because `CastTransport` is only declared in the header, and `unique_ptr` needs the
// full type to delete it.
CastAvailabilityProbe::~CastAvailabilityProbe() = default;

// An empty `done_` marks the probe as finished, so later calls return at once.
void CastAvailabilityProbe::finish(Answer answer) {
    if (!done_)
        return;
    timer_.invalidate();
    if (transport_)
        transport_->close();
    // Last: `done` may destroy us.
    auto done = std::move(done_);
    done_ = nullptr;
    done(answer);
}

void CastAvailabilityProbe::onConnected(const std::string& certificateDer) {
    Preferences& preferences = preferences_ ? *preferences_ : Preferences::standard();
    // Only a mismatch stops the probe, before anything is sent. Other verdicts, such as for a
    // receiver with no pin, go on.
    if (CastTrustStore(preferences).verify(receiver_.deviceId, certificateDer) == CastTrustStore::Verdict::Mismatch) {
        finish(Answer::Unreachable);
        return;
    }
    auto send = [this](std::string_view nameSpace, const nlohmann::json& message) {
        transport_->send(CastEnvelope{CastReceiverSession::senderId, std::string(ns::platformReceiverId),
                                      std::string(nameSpace), false, message.dump()});
    };
    // CONNECT goes first: it opens the virtual connection on which the receiver takes the
    // question.
    send(ns::connection, {{"type", "CONNECT"}, {"origin", nlohmann::json::object()}});
    send(ns::receiver, {{"type", "GET_APP_AVAILABILITY"},
                        {"appId", nlohmann::json::array({applicationId_})},
                        {"requestId", kRequestId}});
}

void CastAvailabilityProbe::onReceived(const CastEnvelope& envelope) {
    // Messages for other namespaces or endpoints are ignored and the wait goes on, whereas an
    // unreadable reply from the right sender ends it.
    if (envelope.binary || envelope.nameSpace != ns::receiver || envelope.sourceId != ns::platformReceiverId ||
        envelope.destinationId != CastReceiverSession::senderId)
        return;
    auto reply = CastReceiverReply::parse(envelope.payload);
    if (!reply) {
        finish(Answer::Unreachable);
        return;
    }
    if (reply->kind != CastReceiverReply::Kind::Availability || reply->requestId != kRequestId)
        return;
    for (const auto& [id, available] : reply->availability) {
        if (id == applicationId_) {
            finish(available ? Answer::Available : Answer::Unavailable);
            // Return at once: `done` may have destroyed the probe, and the loop reads
            // `applicationId_`.
            return;
        }
    }
    // The receiver replied but didn't list the application, which counts as a no.
    finish(Answer::Unavailable);
}

} // namespace quoravel::platform
