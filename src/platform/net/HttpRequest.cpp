/*
 * Holds header instructions with at most one entry per name: setting and removing both go through
 * put, so the later call wins but keeps the earlier one's place.
 */
#include "platform/net/HttpRequest.h"

#include "platform/net/HttpHeaders.h"

namespace quoravel::platform {

HttpRequest::HttpRequest(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {}

void HttpRequest::put(std::string name, std::optional<std::string> value) {
    for (auto& entry : headers_) {
        if (HttpHeaders::namesEqual(entry.name, name)) {
            entry.value = std::move(value);
            return;
        }
    }
    headers_.push_back({std::move(name), std::move(value)});
}

void HttpRequest::setHeader(std::string name, std::string value) {
    put(std::move(name), std::move(value));
}

void HttpRequest::removeHeader(std::string name) {
    // Stores an entry without a value rather than erasing it: HttpSession sends that to libcurl as
    // "Name:", which drops libcurl's own default header.
    put(std::move(name), std::nullopt);
}

std::optional<std::string> HttpRequest::headerValue(std::string_view name) const {
    for (const auto& entry : headers_)
        if (HttpHeaders::namesEqual(entry.name, name))
            return entry.value;
    return std::nullopt;
}

} // namespace quoravel::platform
