#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quoravel::nativescreens {

// Reading the service's answer to a login or sign-up, and the e-mail check of
// the sign-up form. Pure functions; any thread.
class LoginReply {
public:
    enum class Kind { Login, SignUp };

    static constexpr const char* fallbackMessage = "An unknown error has occured. Please try again shortly.";

    // The access token of a successful reply: an object without "error" whose
    // "access_token" is a non-empty string. Anything else (no body, null, a
    // number, an empty text) is no token.
    static std::optional<std::string> accessToken(const std::optional<nlohmann::json>& body);

    // The message of a refused attempt. A login shows "details"."__all__"[0],
    // else "error"."message"; a sign-up "details"."email"[0], else
    // "details"."username"[0]. A missing, null or ill-typed step, or an empty
    // list, passes to the next source and finally to the fallback text.
    static std::string failureMessage(const std::optional<nlohmann::json>& body, Kind kind);
    static const char* failureTitle(Kind kind) { return kind == Kind::Login ? "Login Error" : "Sign Up Error"; }

    // Characters from [A-Za-z0-9._%+-], one "@", then one or more labels of
    // [A-Za-z0-9-] each followed by ".", then two to four letters; the whole
    // text must match. Checked by hand, in linear time, on any length.
    static bool validEmailAddress(std::string_view text);
};

} // namespace quoravel::nativescreens
