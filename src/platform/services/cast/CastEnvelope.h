#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quoravel::platform {

// One cast channel message, decoded: who sent it to whom, on which
// namespace, and its payload (text or bytes, by `binary`). A plain value;
// any thread.
struct CastEnvelope {
    std::string sourceId;
    std::string destinationId;
    std::string nameSpace;
    bool binary = false;
    std::string payload; // UTF-8 text, or raw bytes when `binary`

    // Receivers refuse frames whose body exceeds this; so do we.
    static constexpr std::size_t maxBodySize = 64 * 1024;
    // The largest frame, length prefix included, that a sender may write:
    // some receivers count the whole framed message against the 64 KiB.
    static constexpr std::size_t maxFrameSize = 64 * 1024;

    // The frame on the wire: 4-byte big-endian body length, then the body.
    std::string encodeFrame() const;
    // The size of encodeFrame(), without building it.
    std::size_t frameSize() const;
    // One frame body. Fails on a body that does not parse, misses a
    // required field, or holds text that is not UTF-8.
    static Result<CastEnvelope> decodeBody(std::string_view body);
};

inline constexpr const char* kCastErrorDomain = "CastErrorDomain";

// Codes of kCastErrorDomain.
enum class CastErrorCode : long {
    MalformedFrame = 1,
    ConnectionFailed = 2,
    ConnectionClosed = 3,
    TlsFailure = 4,
    CertificateMismatch = 5,
    AuthenticationFailed = 6,
    HeartbeatLost = 7,
    Timeout = 8,
    LaunchFailed = 9,
    ApplicationStopped = 10,
    NotConnected = 11,
    InvalidMessage = 12,
    Disconnected = 13,
    MessageTooLarge = 14,
};

Error makeCastError(CastErrorCode code, std::string description);

} // namespace quoravel::platform
