#pragma once

#include "client/QuoravelURL.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel {

// One call of the service's REST API before it is sent. Immutable; any
// thread, though requests are made and sent on the main thread.
class Request {
public:
    enum class Method { GET, POST, DELETE };
    enum class Serializer { UrlEncoded, Json };
    using Parameters = std::map<std::string, std::string>;

    static std::optional<Method> methodFromString(std::string_view text);
    static const char* rawValue(Method method);

    // A JSON body wins over a form body, which is then dropped.
    Request(const QuoravelURL& url, Method method, std::optional<Parameters> getParameters,
            std::optional<nlohmann::json> jsonBody, std::optional<Parameters> urlEncodedBody);

    static Request GET(const QuoravelURL& url, std::optional<Parameters> parameters = std::nullopt);
    static Request POST(const QuoravelURL& url, std::optional<nlohmann::json> jsonBody,
                        std::optional<Parameters> urlEncodedBody = std::nullopt);
    static Request DELETE(const QuoravelURL& url);

    Serializer serializer() const { return serializer_; }
    Method method() const { return method_; }
    // The JSON body, or the form dictionary as a JSON object of texts.
    const std::optional<nlohmann::json>& body() const { return body_; }
    const std::optional<Parameters>& getParameters() const { return getParameters_; }
    // Absent when the QuoravelURL had none; such a request is refused.
    const std::optional<platform::Url>& url() const { return url_; }

    // "a=1&b=2": names and values percent-encoded so nothing in them can
    // change the pairs.
    static std::string formEncoded(const Parameters& parameters);

private:
    Serializer serializer_;
    Method method_;
    std::optional<nlohmann::json> body_;
    std::optional<Parameters> getParameters_;
    std::optional<platform::Url> url_;
};

} // namespace quoravel
