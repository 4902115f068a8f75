/*
 * Builds and checks the URLs of the service, using the hosts in Settings. The constructor resolves
 * a path against an endpoint's host, while withUrl takes a whole URL, rewrites the qv scheme and
 * accepts service hosts only. The methods that derive a new URL send it through withUrl again. A
 * refused URL leaves url_ empty in the constructor and gives no value elsewhere, so url_ has to be
 * tested before use.
 */
#include "client/QuoravelURL.h"

#include "client/Settings.h"

namespace quoravel {

using platform::CharacterSet;
using platform::Url;
using platform::UrlComponents;

std::optional<QuoravelURL::Endpoint> QuoravelURL::endpointFromInteger(long value) {
    if (value < 0 || value > 3)
        return std::nullopt;
    return static_cast<Endpoint>(value);
}

const CharacterSet& QuoravelURL::urlPathAllowedCharacters() {
    // '/', '?' and '#' are in the set, so a path can bring its own query and fragment; a space is
    // not, and "a b" becomes "a%20b".
    static const CharacterSet set = CharacterSet::alphanumerics().united(CharacterSet::ascii("=\"#%/<>?@\\^`{|}_-"));
    return set;
}

std::string QuoravelURL::hostForEndpoint(long value) { return Settings::sharedInstance().serviceHost(value); }

std::string QuoravelURL::authorityOf(const Url& url) {
    if (!url.host())
        return {};
    std::string text = *url.host();
    if (url.port())
        text += ":" + std::to_string(*url.port());
    return text;
}

QuoravelURL::QuoravelURL(std::string_view path, Endpoint endpoint) : QuoravelURL(path, static_cast<long>(endpoint)) {}

QuoravelURL::QuoravelURL(std::string_view path, long endpointValue) {
    // A path with a '%' in it is taken as already encoded and skips this first pass.
    std::string encoded = path.find('%') == std::string_view::npos
                              ? platform::percentEncoded(path, urlPathAllowedCharacters())
                              : std::string(path);
    // Letters outside ASCII pass the path encoding but can't stand in a URL:
    // they travel as their UTF-8 escapes.
    static const CharacterSet ascii = [] {
        std::string all;
        for (int c = 1; c < 0x80; ++c)
            all += static_cast<char>(c);
        return CharacterSet::ascii(all);
    }();
    // "é" becomes "%C3%A9" here, while escapes and other ASCII already in the text pass unchanged.
    encoded = platform::percentEncoded(encoded, ascii);
    auto base = Url::parse("https://" + hostForEndpoint(endpointValue));
    if (!base)
        return;
    if (encoded.empty()) {
        url_ = base;
        return;
    }
    // Resolving follows the URL rules, so "//other/x" names a new host; that is why the result is
    // compared with the base again.
    auto resolved = Url::parse(encoded, *base);
    // The access token travels with every request on this URL: a path must
    // never carry it to another host or over plain HTTP.
    if (!resolved || resolved->scheme() != base->scheme() || authorityOf(*resolved) != authorityOf(*base) ||
        resolved->user() || resolved->password())
        return;
    url_ = resolved;
}

std::optional<Url> QuoravelURL::rewriteAppSchemeURL(const Url& url) {
    if (url.scheme() != "qv")
        return url;
    if (!url.host() || url.host()->empty())
        return std::nullopt;
    UrlComponents components(url);
    auto appHost = Url::parse("https://" + hostForEndpoint(0));
    if (!appHost)
        return std::nullopt;
    components.setPercentEncodedPath("/" + *url.host() + url.path());
    components.setScheme("https");
    components.setPercentEncodedHost(appHost->host());
    components.setPort(appHost->port());
    return components.url();
}

bool QuoravelURL::hasServiceHost(const Url& url) {
    if (!url.host() || url.host()->empty())
        return false;
    // The configured hosts may carry a port (a local deployment's); the test
    // is on the host alone, so a link to a service host on another port is
    // still the service's.
    for (long endpoint : {0L, 1L, 3L, 2L}) {
        auto configured = Url::parse("https://" + hostForEndpoint(endpoint));
        if (configured && configured->host() && *configured->host() == *url.host())
            return true;
    }
    return false;
}

std::optional<QuoravelURL> QuoravelURL::withUrl(const Url& url) {
    auto rewritten = rewriteAppSchemeURL(url);
    if (!rewritten || !hasServiceHost(*rewritten))
        return std::nullopt;
    QuoravelURL result;
    result.url_ = std::move(rewritten);
    return result;
}

std::optional<QuoravelURL> QuoravelURL::urlForEndpoint(Endpoint endpoint) const {
    if (!url_)
        return std::nullopt;
    auto host = Url::parse("https://" + hostForEndpoint(static_cast<long>(endpoint)));
    if (!host)
        return std::nullopt;
    UrlComponents components(*url_);
    components.setPercentEncodedHost(host->host());
    // Set even when the new host has no port, so that the old one doesn't carry over.
    components.setPort(host->port());
    auto moved = components.url();
    if (!moved)
        return std::nullopt;
    return withUrl(*moved);
}

std::optional<QuoravelURL> QuoravelURL::urlByAddingQuery(const Query& query) const {
    if (!url_)
        return std::nullopt;
    std::vector<platform::QueryItem> items;
    for (const auto& [name, value] : query)
        items.push_back({name, value});
    return withUrl(url_->settingQueryItems(items));
}

std::optional<QuoravelURL> QuoravelURL::urlByAddingQuery(const std::map<std::string, std::string>& query) const {
    // The map yields its pairs in name order, so that is the order they are handed on in.
    return urlByAddingQuery(Query(query.begin(), query.end()));
}

} // namespace quoravel
