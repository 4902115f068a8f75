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

} // namespace quoravel::platform
