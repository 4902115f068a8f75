#include "shell/OutsideLinks.h"

#include "client/QuoravelURL.h"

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

} // namespace

std::string OutsideLinks::loggable(const platform::Url& link) {
    std::string text = link.absoluteString();
    if (auto hash = text.find('#'); hash != std::string::npos)
        text.erase(hash);
    auto question = text.find('?');
    if (question == std::string::npos)
        return text;
    std::string query = text.substr(question + 1);
    text.erase(question);
    std::string kept;
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string_view item(query.data() + start, end - start);
        if (!item.empty() && !namesToken(item)) {
            kept += kept.empty() ? "" : "&";
            kept += item;
        }
        start = end + 1;
    }
    if (!kept.empty())
        text += "?" + kept;
    return text;
}

} // namespace quoravel::shell
