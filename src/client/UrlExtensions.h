#pragma once

#include "platform/foundation/Url.h"

#include <map>
#include <optional>
#include <string>

namespace quoravel {

// Query handling and tests on URLs. Stateless; the two that read the
// configuration (appSchemeForm, isOnWebHost) run on the main thread.
class UrlExtensions {
public:
    UrlExtensions() = delete;

    using Dictionary = std::map<std::string, std::string>;

    // Components without "=" are left out; a later key replaces an earlier one.
    static Dictionary queryDictionary(const platform::Url& url);
    // The receiver's query merged with `parameters`, sorted by key. Names and
    // values are escaped ("&", "=", "+", "#" too), so each reads back as given.
    static std::optional<platform::Url> settingQuery(const platform::Url& url, const Dictionary& parameters);
    static std::optional<platform::Url> settingQueryParameter(const platform::Url& url, const std::string& key,
                                                              const std::string& value);
    static std::optional<platform::Url> appSchemeForm(const platform::Url& url);
    static bool isOnWebHost(const platform::Url& url);
    static bool isNoInternet(const platform::Url& url) { return url.absoluteString() == "about:nointernet"; }
    static bool isBlank(const platform::Url& url) { return url.absoluteString() == "about:blank"; }
    static bool isInternalReload(const platform::Url& url) {
        return url.host() && *url.host() == "_internal" && url.path() == "/reload";
    }
};

} // namespace quoravel
