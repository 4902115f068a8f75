// URL parsing and resolution, and the service-URL builder. The input is
// split at its first newline into a base and a reference (or a path).
// Properties: a parsed URL's text parses to the same URL; a resolved
// reference is absolute with the base's scheme when it has no scheme of its
// own; a service URL built from any path stays on its endpoint's host.
#include "client/QuoravelURL.h"
#include "platform/foundation/Url.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quoravel;
using platform::Url;

[[noreturn]] void broken(const char* what, std::string_view a, std::string_view b) {
    std::fprintf(stderr, "%s\n[%.*s]\n[%.*s]\n", what, static_cast<int>(a.size()), a.data(),
                 static_cast<int>(b.size()), b.data());
    std::abort();
}

void checkReparses(const Url& url) {
    auto again = Url::parse(url.absoluteString());
    if (!again || again->absoluteString() != url.absoluteString() || again->host() != url.host() ||
        again->scheme() != url.scheme())
        broken("a URL's own text does not parse back to it", url.absoluteString(),
               again ? again->absoluteString() : "(none)");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string_view first = input.substr(0, newline);
    std::string_view second = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    auto base = Url::parse(first);
    if (base)
        checkReparses(*base);
    if (base && base->isAbsolute()) {
        if (auto resolved = base->resolved(second)) {
            checkReparses(*resolved);
            if (!resolved->isAbsolute())
                broken("resolving against an absolute base gave a relative URL", first, second);
        }
    }

    for (auto endpoint : {QuoravelURL::Endpoint::api, QuoravelURL::Endpoint::web, QuoravelURL::Endpoint::mobileWeb,
                          QuoravelURL::Endpoint::appInternal}) {
        QuoravelURL built(input, endpoint);
        const auto& url = built.nsurl();
        if (!url)
            continue;
        checkReparses(*url);
        std::string host = QuoravelURL::hostForEndpoint(static_cast<long>(endpoint));
        if (QuoravelURL::authorityOf(*url) != host || url->scheme() != "https" || url->user() || url->password())
            broken("a service URL left its host", host, url->absoluteString());
        if (auto moved = built.urlForEndpoint(QuoravelURL::Endpoint::api); moved && moved->nsurl() &&
            QuoravelURL::authorityOf(*moved->nsurl()) != QuoravelURL::hostForEndpoint(3))
            broken("a service URL moved to the API left its host", QuoravelURL::hostForEndpoint(3),
                   moved->nsurl()->absoluteString());
    }
    return 0;
}
