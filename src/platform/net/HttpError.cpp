#include "platform/net/HttpError.h"

namespace quoravel::platform {

Error makeHttpError(HttpErrorCode code, std::string description, const std::string& url, int curlCode) {
    nlohmann::json info = nlohmann::json::object();
    if (!url.empty())
        info["url"] = url;
    if (curlCode != 0)
        info["curlCode"] = curlCode;
    return Error(kHttpErrorDomain, static_cast<long>(code), std::move(description), std::move(info));
}

HttpFailureKind httpFailureKind(const Error& error) {
    if (error.domain != kHttpErrorDomain)
        return HttpFailureKind::Unreachable;
    switch (static_cast<HttpErrorCode>(error.code)) {
    case HttpErrorCode::TimedOut:
        return HttpFailureKind::TimedOut;
    case HttpErrorCode::ResponseTooLarge:
    case HttpErrorCode::BadServerResponse:
    case HttpErrorCode::CannotDecodeContent:
    // The service answered and its reply broke off before its announced
    // end, with the connection closed in good order.
    case HttpErrorCode::TruncatedBody:
        return HttpFailureKind::UnreadableReply;
    // A TLS handshake that failed, or a certificate no authority vouches
    // for: nothing was read from anyone shown to be the service. A portal
    // or proxy on the listener's network is the usual cause, and their
    // connection is what to check.
    case HttpErrorCode::SecureConnectionFailed:
    case HttpErrorCode::ServerCertificateUntrusted:
        return HttpFailureKind::Unreachable;
    default:
        return HttpFailureKind::Unreachable;
    }
}

} // namespace quoravel::platform
