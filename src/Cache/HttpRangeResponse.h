#pragma once

#include "platform/net/HttpResponse.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quoravel {

// What the streaming cache reads of the HTTP response to one of its range
// requests. Header names are looked up without regard to case, as HTTP
// defines them. A plain value; any thread.
class HttpRangeResponse {
public:
    explicit HttpRangeResponse(platform::HttpResponse response) : response_(std::move(response)) {}

    const platform::HttpResponse& response() const { return response_; }
    const std::string& url() const { return response_.url(); }
    int statusCode() const { return response_.statusCode(); }
    // -1 when the response carries no length.
    std::int64_t expectedContentLength() const { return response_.expectedContentLength(); }
    // The media type of "Content-Type" without its parameters, in lower case.
    std::optional<std::string> mimeType() const;

    // Whether the server serves byte ranges: "Accept-Ranges" is "bytes", or
    // the response carries a "Content-Range".
    bool acceptsByteRanges() const;
    // The whole remote file's size: the total after the slash of
    // "Content-Range" when it reads "bytes first-last/total", else the
    // expected content length.
    // A 416 answer names it as "bytes */total".
    std::int64_t fileSize() const;
    // The version of the remote file the answer is of: a strong "ETag", else
    // "Last-Modified" (what "If-Range" accepts); none without either.
    std::optional<std::string> validator() const;
    // The offset in the remote file of the body's first byte: 0 for a whole
    // file (200), the first byte of "Content-Range" for a part (206); none
    // when a part doesn't say where it starts.
    std::optional<std::int64_t> firstByte() const;
    std::string description() const { return response_.description(); }

private:
    platform::HttpResponse response_;
};

} // namespace quoravel
