#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quoravel::platform {

// Text as it may be logged or recorded: every URL-like part loses its
// user-info (a user and password, or a lone user name), however the link is
// written, so that no log line, event-log record or hosted-service record
// holds a credential. Everything else stays as it was and readable.
//
// The rule: an "@" ends a user-info when it stands in an authority, that is
// after a scheme's colon ("https:", "qv:", "mailto:"; a scheme is a letter,
// then letters, digits, "+", "-" or ".", not glued to such a character
// before it) or after "//", with or without slashes (or backslashes) between
// the colon and it. The authority runs to the first "/", "\", "?", "#",
// quote, angle bracket, backquote, space or control character; everything
// from its start to its last "@" is dropped, so "=", ":" and "@" inside a
// password go with it. An "@" anywhere else ("write to someone@example.test",
// a path "/a@b/", "?mail=someone%40example.test") is ordinary text and stays.
// A mailbox after "mailto:" counts as a user-info and is dropped like one.
// A word glued to such an authority by a colon alone ("user:pass@host") is
// taken for the user name and dropped with it, unless it is a scheme whose
// links are written that way ("mailto", "https", "qv" and a few more).
// The rule errs on the side of dropping: a link left unescaped in a query
// takes the items after it with it, up to the last "@", when one of them
// holds an "@" and no "/" stands between; a password that holds a "/", "?",
// "#" or a space is no link's password to any parser, and what follows
// that character stays.
//
// Escaped links are looked at too: the text is percent-decoded (printable
// ASCII only) up to `loggableTextEscapeDepth` times; when a decoded form held
// a user-info, the result is the most decoded form that did, cleaned (and
// cleaned again at every deeper level). Otherwise the text keeps its
// escapes. The result is never longer than the text.
//
// Pure; any thread; linear in the text's length for each level decoded.
std::string loggableText(std::string_view text);

// How many rounds of percent-decoding `loggableText` looks through.
inline constexpr int loggableTextEscapeDepth = 8;

// `value` with `loggableText` applied to every text in it, object keys
// included, at any depth. Numbers, booleans and nulls stay as they are.
nlohmann::json loggableJson(const nlohmann::json& value);

} // namespace quoravel::platform
