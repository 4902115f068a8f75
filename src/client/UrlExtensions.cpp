/*
 * Reads and rewrites URL queries through a sorted key-value dictionary, and relates URLs to the
 * configured app scheme and web address. settingQuery decodes the existing query with
 * queryDictionary, merges in the new parameters and encodes the whole again; settingQueryParameter
 * and appSchemeForm both end in it. appSchemeForm and isOnWebHost take their values from the
 * shared Settings.
 */
#include "client/UrlExtensions.h"

#include "client/Settings.h"

#include "platform/foundation/PercentEncoding.h"

namespace quoravel {

using platform::Url;
using platform::UrlComponents;

UrlExtensions::Dictionary UrlExtensions::queryDictionary(const Url& url) {
    Dictionary result;
    if (!url.query())
        return result;
    const std::string& query = *url.query();
    std::size_t start = 0;
    // start may equal the size: for "a=1&" the last pass sees an empty component, which has no "="
    // and is skipped; start then exceeds the size and the loop ends.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string component = query.substr(start, end - start);
        start = end + 1;
        auto equals = component.find('=');
        if (equals == std::string::npos)
            continue;
        auto rest = component.substr(equals + 1);
        auto key = platform::percentDecoded(component.substr(0, equals));
        // The value stops at a second "=": "a=b=c" gives "b" for "a". An encoded "%3D" stays in
        // the value, because splitting comes before decoding.
        auto value = platform::percentDecoded(rest.substr(0, rest.find('=')));
        if (!key || !value)
            continue;
        result[*key] = *value;
    }
    return result;
}

std::optional<Url> UrlExtensions::settingQuery(const Url& url, const Dictionary& parameters) {
    auto merged = queryDictionary(url);
    for (const auto& [key, value] : parameters)
        merged[key] = value;
    static const auto allowed = platform::CharacterSet::urlQueryAllowed().removing("&=+#");
    std::string query;
    for (const auto& [key, value] : merged) {
        if (!query.empty())
            query += "&";
        query += platform::percentEncoded(key, allowed) + "=" + platform::percentEncoded(value, allowed);
    }
    UrlComponents components(url);
    components.setPercentEncodedQuery(query);
    return components.url();
}

std::optional<Url> UrlExtensions::settingQueryParameter(const Url& url, const std::string& key,
                                                        const std::string& value) {
    return settingQuery(url, Dictionary{{key, value}});
}

std::optional<Url> UrlExtensions::appSchemeForm(const Url& url) {
    auto scheme = Settings::sharedInstance().requiredText("App URL Scheme");
    // Building from empty components means that the port and fragment of the original are not
    // carried over.
    UrlComponents components;
    components.setScheme(scheme);
    components.setPercentEncodedHost(url.host());
    components.setPercentEncodedPath(url.path());
    auto base = components.url();
    if (!base)
        return std::nullopt;
    return settingQuery(*base, queryDictionary(url));
}

bool UrlExtensions::isOnWebHost(const Url& url) {
    auto web = Url::parse(Settings::sharedInstance().requiredText("Web URL"));
    if (!web)
        platform::fatalError("The configuration's \"Web URL\" is not a URL");
    return url.host() == web->host() && url.port() == web->port() && url.scheme() == web->scheme();
}

} // namespace quoravel
