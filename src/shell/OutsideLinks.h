#pragma once

#include "platform/foundation/Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace quoravel::shell {

// Links that come from outside the program (the command line, the desktop's
// URL handler, a user activity, a push's link). Pure functions; any thread.
class OutsideLinks {
public:
    // The link a page may see: only one on a service host, with the app's
    // own scheme rewritten to the web one; none for anything else.
    static std::optional<platform::Url> accept(const platform::Url& link);
    static std::optional<platform::Url> accept(const std::string& text);

    // Why `text` can be no link to hand on, before anything reads it as one:
    // longer than `lengthLimit` bytes (longer than any link to the service,
    // and a web page opened for it would only fail), a control character
    // in it (a line break, say), or no URL. None when it may be one.
    static std::optional<std::string> refusal(std::string_view text);
    static constexpr std::size_t lengthLimit = 16 * 1024;

    // The link as it may be logged: no fragment (a social login's return
    // carries its access token there), no query item whose name holds
    // "token", in any case, no user name or password of it or of any link
    // inside it (`platform::loggableText`), and at most `loggedLengthLimit`
    // characters of it, then "...".
    static std::string loggable(const platform::Url& link);
    static constexpr std::size_t loggedLengthLimit = 2048;
};

} // namespace quoravel::shell
