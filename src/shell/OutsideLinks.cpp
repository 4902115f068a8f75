#include "shell/OutsideLinks.h"

#include "client/QuoravelURL.h"
#include "platform/foundation/LoggableText.h"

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

std::optional<std::string> OutsideLinks::refusal(std::string_view text) {
    if (text.size() > lengthLimit)
        return "it is longer than any link to the service (more than " + std::to_string(lengthLimit) + " bytes)";
    bool control = std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (control || !platform::Url::parse(std::string(text)))
        return "it is not a valid link";
    return std::nullopt;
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

} // namespace

std::string OutsideLinks::loggable(const platform::Url& link) {
    std::string text = link.absoluteString();
    if (auto hash = text.find('#'); hash != std::string::npos)
        text.erase(hash);
    auto question = text.find('?');
    if (question != std::string::npos) {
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
    }
    // User names and passwords, of the link itself and of any link in its
    // path or query, plain or escaped.
    return shortened(platform::loggableText(text));
}

} // namespace quoravel::shell
