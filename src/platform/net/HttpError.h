#pragma once

#include "platform/foundation/Error.h"

#include <string>

namespace quoravel::platform {

// Why a transfer of HttpSession failed. An HTTP status, whatever it is, is
// never one of these: it arrives as the response's status code.
enum class HttpErrorCode : long {
    Cancelled = 1,
    BadURL = 2,
    UnsupportedURL = 3,
    // Plain HTTP to anything but a loopback address, or at all when the
    // session was not set up to allow it.
    PlainHttpRefused = 4,
    // A method, header name or header value that would change the request's
    // framing (spaces, CR, LF, NUL).
    InvalidRequest = 5,
    CannotFindHost = 6,
    CannotConnectToHost = 7,
    TimedOut = 8,
    // The connection broke (reset, or closed before any reply).
    NetworkConnectionLost = 9,
    // The connection closed before the body announced by Content-Length had arrived.
    TruncatedBody = 10,
    TooManyRedirects = 11,
    // A head that is no HTTP (no status line, an unreadable length), or a
    // broken HTTP/2 or HTTP/3 stream.
    BadServerResponse = 12,
    CannotDecodeContent = 13,
    ServerCertificateUntrusted = 14,
    SecureConnectionFailed = 15,
    // The reply's body is larger than the request's maximumResponseBytes.
    ResponseTooLarge = 16,
    Unknown = 99,
};

inline constexpr const char* kHttpErrorDomain = "com.quoravel.platform.http";

// userInfo holds "url" and, when libcurl reported it, "curlCode".
Error makeHttpError(HttpErrorCode code, std::string description, const std::string& url = {}, int curlCode = 0);

inline bool isHttpError(const Error& error, HttpErrorCode code) {
    return error.domain == kHttpErrorDomain && error.code == static_cast<long>(code);
}

// What a failed exchange says about the service, for telling a listener:
// the reply could not be read (too large, cut short before its announced
// end, a head that is no HTTP, a body that does not decode: the service
// answered), it did not come whole in time (the time-out or the deadline),
// or the service could not be reached (refused, no such host, a TLS
// handshake or certificate that failed) or the connection broke (a reset),
// as for everything else, errors of other domains too.
enum class HttpFailureKind { Unreachable, TimedOut, UnreadableReply };
HttpFailureKind httpFailureKind(const Error& error);

} // namespace quoravel::platform
