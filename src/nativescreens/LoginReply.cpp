/*
 * Reads the reply to a login or sign-up and checks e-mail addresses. Each JSON step tests presence
 * and type before going deeper, so an oddly shaped reply ends in an absent value or the fallback
 * text instead of an exception. The helpers return an absent value on any mismatch, which lets
 * failureMessage try its sources in turn.
 */
#include "nativescreens/LoginReply.h"

namespace quoravel::nativescreens {

using nlohmann::json;

namespace {

std::optional<std::string> firstDetail(const json& body, const char* key) {
    auto details = body.find("details");
    if (details == body.end() || !details->is_object())
        return std::nullopt;
    auto list = details->find(key);
    // Only the first entry counts; if it isn't a string, later ones aren't tried.
    if (list == details->end() || !list->is_array() || list->empty() || !(*list)[0].is_string())
        return std::nullopt;
    return (*list)[0].get<std::string>();
}

std::optional<std::string> errorMessage(const json& body) {
    auto error = body.find("error");
    if (error == body.end() || !error->is_object())
        return std::nullopt;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string())
        return std::nullopt;
    return message->get<std::string>();
}

// Explicit ASCII ranges keep the result independent of the locale.
bool isLocalCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '%' || c == '+' || c == '-';
}

bool isLabelCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

std::optional<std::string> LoginReply::accessToken(const std::optional<json>& body) {
    // The mere presence of "error" rules out a token, even when its value is null.
    if (!body || !body->is_object() || body->contains("error"))
        return std::nullopt;
    auto token = body->find("access_token");
    // The type test must come before get_ref, which throws on a value that isn't a string.
    if (token == body->end() || !token->is_string() || token->get_ref<const std::string&>().empty())
        return std::nullopt;
    return token->get<std::string>();
}

std::string LoginReply::failureMessage(const std::optional<json>& body, Kind kind) {
    if (!body || !body->is_object())
        return fallbackMessage;
    std::optional<std::string> message;
    if (kind == Kind::Login) {
        message = firstDetail(*body, "__all__");
        if (!message)
            message = errorMessage(*body);
    } else {
        message = firstDetail(*body, "email");
        if (!message)
            message = firstDetail(*body, "username");
    }
    return message.value_or(fallbackMessage);
}

bool LoginReply::validEmailAddress(std::string_view text) {
    // This finds the first "@"; a second one lands in the domain, where no check accepts it.
    auto at = text.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    for (std::size_t i = 0; i < at; ++i)
        if (!isLocalCharacter(text[i]))
            return false;
    std::string_view domain = text.substr(at + 1);
    // Labels can hold no dot, so the split at the dots is the only one.
    auto lastDot = domain.rfind('.');
    if (lastDot == std::string_view::npos)
        return false;
    std::string_view top = domain.substr(lastDot + 1);
    // A domain ending in a dot leaves an empty top part, which is refused here.
    if (top.size() < 2 || top.size() > 4)
        return false;
    for (char c : top)
        if (!isLetter(c))
            return false;
    std::size_t labelLength = 0;
    // The last dot is included so that the final label is checked for emptiness too. In "a@b..com"
    // the first dot resets the length to 0 and the second finds it still 0, so the address is
    // refused.
    for (std::size_t i = 0; i <= lastDot; ++i) {
        char c = domain[i];
        if (c == '.') {
            if (labelLength == 0)
                return false;
            labelLength = 0;
        } else if (isLabelCharacter(c)) {
            ++labelLength;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace quoravel::nativescreens
