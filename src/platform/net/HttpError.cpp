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
        return HttpFailureKind::UnreadableReply;
    default:
        return HttpFailureKind::Unreachable;
    }
}

} // namespace quoravel::platform
