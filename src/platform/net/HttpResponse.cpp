/*
 * Turns a reply's stored status and fields into a numeric body length and a printable log text.
 */
#include "platform/net/HttpResponse.h"

#include <charconv>

namespace quoravel::platform {

HttpResponse::HttpResponse(int statusCode, HttpHeaders headers, std::string url)
    : statusCode_(statusCode), headers_(std::move(headers)), url_(std::move(url)) {}

std::int64_t HttpResponse::expectedContentLength() const {
    auto text = headers_.value("Content-Length");
    if (!text || text->empty())
        return -1;
    std::int64_t length = -1;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
    // The whole text must be one number: "12, 12" stops at the comma and gives -1, as do "-5" and
    // a value past 64 bits.
    if (ec != std::errc() || end != text->data() + text->size() || length < 0)
        return -1;
    return length;
}

std::string HttpResponse::description() const {
    std::string out = std::to_string(statusCode_) + " " + url_;
    for (const auto& field : headers_)
        out += "\n" + field.name + ": " + field.value;
    return out;
}

} // namespace quoravel::platform
