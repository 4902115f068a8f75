/*
 * Builds a call to the service without sending it, and settles which serializer goes with its
 * body. The three factories all go through the one constructor, which keeps only the URL inside
 * the QuoravelURL; an absent URL travels along unchanged until the sender refuses it. The form
 * encoder is shared by query strings and form bodies.
 */
#include "client/Request.h"

#include "platform/foundation/PercentEncoding.h"

namespace quoravel {

// The match is exact and case-sensitive: "get" gives nothing.
std::optional<Request::Method> Request::methodFromString(std::string_view text) {
    if (text == "GET")
        return Method::GET;
    if (text == "POST")
        return Method::POST;
    if (text == "DELETE")
        return Method::DELETE;
    return std::nullopt;
}

const char* Request::rawValue(Method method) {
    switch (method) {
    case Method::GET:
        return "GET";
    case Method::POST:
        return "POST";
    case Method::DELETE:
        return "DELETE";
    }
    return "GET";
}

Request::Request(const QuoravelURL& url, Method method, std::optional<Parameters> getParameters,
                 std::optional<nlohmann::json> jsonBody, std::optional<Parameters> urlEncodedBody)
    : method_(method), getParameters_(std::move(getParameters)), url_(url.nsurl()) {
    if (jsonBody) {
        serializer_ = Serializer::Json;
        body_ = std::move(jsonBody);
    } else {
        serializer_ = Serializer::UrlEncoded;
        // The form is stored as a JSON object of strings so that body() has one type for both
        // serializers. With neither body given, the serializer is UrlEncoded and body_ stays
        // absent.
        if (urlEncodedBody)
            body_ = nlohmann::json(*urlEncodedBody);
    }
}

Request Request::GET(const QuoravelURL& url, std::optional<Parameters> parameters) {
    return Request(url, Method::GET, std::move(parameters), std::nullopt, std::nullopt);
}

Request Request::POST(const QuoravelURL& url, std::optional<nlohmann::json> jsonBody,
                      std::optional<Parameters> urlEncodedBody) {
    return Request(url, Method::POST, std::nullopt, std::move(jsonBody), std::move(urlEncodedBody));
}

Request Request::DELETE(const QuoravelURL& url) {
    return Request(url, Method::DELETE, std::nullopt, std::nullopt, std::nullopt);
}

std::string Request::formEncoded(const Parameters& parameters) {
    static const auto unreserved = platform::CharacterSet::ascii(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    std::string text;
    // The map yields names in sorted order, so b="2" and a="x y" give "a=x%20y&b=2". An empty map
    // gives an empty text.
    for (const auto& [name, value] : parameters) {
        if (!text.empty())
            text += "&";
        text += platform::percentEncoded(name, unreserved) + "=" + platform::percentEncoded(value, unreserved);
    }
    return text;
}

} // namespace quoravel
