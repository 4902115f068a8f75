#include "shell/OutsideLinks.h"

#include "client/QuoravelURL.h"
#include "platform/foundation/PercentEncoding.h"

#include <algorithm>
#include <cctype>

namespace quoravel::shell {

std::optional<platform::Url> OutsideLinks::accept(const platform::Url& link) {
    auto service = QuoravelURL::withUrl(link);
    if (!service || !service->nsurl())
        return std::nullopt;
    return service->nsurl();
}

std::optional<platform::Url> OutsideLinks::accept(const std::string& text) {
    auto link = platform::Url::parse(text);
    if (!link)
        return std::nullopt;
    return accept(*link);
}

namespace {

bool namesToken(std::string_view item) {
    auto name = item.substr(0, item.find('='));
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Names may arrive percent-encoded; "%74oken" still hides a token, so
    // an escaped name is treated as one that may.
    return lower.find("token") != std::string::npos || lower.find('%') != std::string::npos;
}

// A link from outside may be of any length; the log keeps its head.
std::string shortened(std::string text) {
    if (text.size() <= OutsideLinks::loggedLengthLimit)
        return text;
    std::size_t cut = OutsideLinks::loggedLengthLimit;
    // No escape cut in half.
    if (text[cut - 1] == '%')
        cut -= 1;
    else if (text[cut - 2] == '%')
        cut -= 2;
    text.resize(cut);
    return text + "...";
}


// Drops a user name and password: from the authority of every
// "scheme://user:password@host" in `text`, and from the start of an opaque
// "scheme:user:password@path". Gives whether anything was dropped.
bool dropUserInfo(std::string& text) {
    bool dropped = false;
    for (auto slashes = text.find("://"); slashes != std::string::npos; slashes = text.find("://", slashes + 3)) {
        auto start = slashes + 3;
        auto end = std::min(text.find_first_of("/?#", start), text.size());
        if (auto at = text.rfind('@', end == start ? start : end - 1); at != std::string::npos && at >= start) {
            text.erase(start, at + 1 - start);
            dropped = true;
        }
    }
    auto colon = text.find(':');
    const bool schemed = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                         std::all_of(text.begin(), text.begin() + colon, [](unsigned char c) {
                             return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                         });
    if (schemed && text.compare(colon + 1, 2, "//") != 0) {
        auto start = colon + 1;
        auto end = std::min(text.find_first_of("/?#", start), text.size());
        if (auto at = text.rfind('@', end == start ? start : end - 1); at != std::string::npos && at >= start) {
            text.erase(start, at + 1 - start);
            dropped = true;
        }
    }
    return dropped;
}

// A query item as it may be logged: a link in its value (plain or escaped)
// loses its user name and password.
std::string loggableItem(std::string_view item) {
    auto equals = item.find('=');
    if (equals == std::string_view::npos)
        return std::string(item);
    // A value that does not decode is looked at as it stands.
    auto value = platform::percentDecoded(item.substr(equals + 1)).value_or(std::string(item.substr(equals + 1)));
    if (!dropUserInfo(value))
        return std::string(item);
    static const auto allowed = platform::CharacterSet::urlQueryAllowed().removing("&=+#");
    return std::string(item.substr(0, equals + 1)) + platform::percentEncoded(value, allowed);
}

} // namespace

std::string OutsideLinks::loggable(const platform::Url& link) {
    std::string text = link.absoluteString();
    if (auto hash = text.find('#'); hash != std::string::npos)
        text.erase(hash);
    // A user name and password ride in the authority (or, in the opaque
    // form, before the path): dropped whole. The query's links come below.
    auto question = text.find('?');
    std::string query = question == std::string::npos ? std::string() : text.substr(question + 1);
    text.erase(std::min(question, text.size()));
    dropUserInfo(text);
    if (question == std::string::npos)
        return shortened(std::move(text));
    std::string kept;
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string_view item(query.data() + start, end - start);
        if (!item.empty() && !namesToken(item)) {
            kept += kept.empty() ? "" : "&";
            kept += loggableItem(item);
        }
        start = end + 1;
    }
    if (!kept.empty())
        text += "?" + kept;
    return shortened(std::move(text));
}

} // namespace quoravel::shell
