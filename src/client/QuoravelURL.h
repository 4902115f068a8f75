#pragma once

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel {

// A URL of the service on one of its four hosts. The path initialiser never
// leaves its endpoint's host: a path that would resolve elsewhere ("//host",
// an absolute URL in an already-encoded path) or to another scheme yields a
// QuoravelURL without a URL, which requests refuse. Immutable; any thread,
// though the host table is read from the shared Settings (main thread).
class QuoravelURL {
public:
    enum class Endpoint { appInternal = 0, mobileWeb = 1, web = 2, api = 3 };
    static std::optional<Endpoint> endpointFromInteger(long value);

    using Query = std::vector<std::pair<std::string, std::string>>;

    // initWithPath:endpoint:
    QuoravelURL(std::string_view path, Endpoint endpoint);
    // The same with the endpoint as an integer; unknown values give appInternal.
    QuoravelURL(std::string_view path, long endpointValue);
    // initWithUrl: the link with "qv" rewritten, when it lies on a service host.
    static std::optional<QuoravelURL> withUrl(const platform::Url& url);

    // nsurl: absent only for a path that yields no URL on its host.
    const std::optional<platform::Url>& nsurl() const { return url_; }
    std::optional<QuoravelURL> urlForEndpoint(Endpoint endpoint) const;
    // Replaces the whole query with exactly these items, in the given order.
    std::optional<QuoravelURL> urlByAddingQuery(const Query& query) const;
    std::optional<QuoravelURL> urlByAddingQuery(const std::map<std::string, std::string>& query) const;

    friend bool operator==(const QuoravelURL& a, const QuoravelURL& b) { return a.url_ && a.url_ == b.url_; }

    // "host" or "host:port" of an endpoint value, from the Settings.
    static std::string hostForEndpoint(long value);
    static std::optional<platform::Url> rewriteAppSchemeURL(const platform::Url& url);
    // The URL's host equals the host of one of the four service hosts,
    // exactly and case-sensitively; ports are not compared.
    static bool hasServiceHost(const platform::Url& url);
    static std::string authorityOf(const platform::Url& url);
    static const platform::CharacterSet& urlPathAllowedCharacters();

private:
    QuoravelURL() = default;
    std::optional<platform::Url> url_;
};

} // namespace quoravel
