#pragma once

#include "platform/net/HttpHeaders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel::platform {

// The status and header fields of the final response of a transfer (after
// any redirects), with the URL that answered. A plain value.
class HttpResponse {
public:
    HttpResponse() = default;
    HttpResponse(int statusCode, HttpHeaders headers, std::string url);

    int statusCode() const { return statusCode_; }
    const HttpHeaders& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const { return headers_.value(name); }
    // The URL after redirects.
    const std::string& url() const { return url_; }
    // Content-Length as announced (before any content decoding); -1 when the
    // response announced none or an unreadable one.
    std::int64_t expectedContentLength() const;
    // "<status> <url>" and the header fields, one per line, for logs.
    std::string description() const;

private:
    int statusCode_ = 0;
    HttpHeaders headers_;
    std::string url_;
};

} // namespace quoravel::platform
