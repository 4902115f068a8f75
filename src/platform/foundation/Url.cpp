/*
 * Splits URL text into checked components, resolves references and builds edited URLs.
 * `Url::parse(text)` is where a `Url` gets its fields: it cuts the text at its delimiters and
 * holds each piece against the character tests and host and port checks above it. Resolution, the
 * editing methods and `UrlComponents::url` don't fill those fields themselves; they put their
 * pieces into `Parts`, and `fromParts` joins them into text and parses that. So a built URL passes
 * the same grammar as one that was read, and its text and components agree.
 */
#include "platform/foundation/Url.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/PercentEncoding.h"

#include <algorithm>

namespace quoravel::platform {

// The five pieces reference resolution works on, with the authority kept whole. An absent piece
// writes no delimiter, while an empty one still writes it: an empty query gives "?".
struct Url::Parts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}
bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }
bool isPathChar(char c) { return isPchar(c) || c == '/'; }
bool isQueryChar(char c) { return isPchar(c) || c == '/' || c == '?'; }
bool isUserInfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
// Leaves out ":", unlike `isUserInfoChar`: a ":" inside a user would read back as the start of the
// password.
bool isUserChar(char c) { return isUnreserved(c) || isSubDelim(c); }
bool isRegNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }

// Every character is allowed by `ok` or starts a "%" escape of two hex digits.
template <class Allowed>
bool validText(std::string_view s, Allowed ok) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it,
            // while "%41" has size 3 and goes on to the hex test.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
                return false;
            // Steps over the two digits; the loop's own increment then leaves the escape.
            i += 2;
        } else if (!ok(s[i])) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0]))
        return false;
    for (char c : s)
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'))
            return false;
    return true;
}

bool isDecOctet(std::string_view s) {
    if (s.empty() || s.size() > 3)
        return false;
    for (char c : s)
        if (!isDigit(c))
            return false;
    // "0" is an octet, but "01" is not.
    if (s.size() > 1 && s[0] == '0')
        return false;
    // At most three digits get here, so the value stays at or below 999 and can't overflow.
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v <= 255;
}

// Takes three octets that each end at a dot, then needs the rest to be one octet. "1.2.3.4.5"
// leaves "4.5" for the last check, which fails on the dot.
bool isIpv4(std::string_view s) {
    for (int i = 0; i < 3; ++i) {
        auto dot = s.find('.');
        if (dot == std::string_view::npos || !isDecOctet(s.substr(0, dot)))
            return false;
        s.remove_prefix(dot + 1);
    }
    return isDecOctet(s);
}

// Counts the 16-bit pieces of a run of ":"-separated hex groups (an IPv4 tail
// counts two); -1 when malformed.
int ipv6Pieces(std::string_view s, bool ipv4TailAllowed) {
    // Nothing on one side of a "::" is legal and counts no pieces, as on the left of "::1".
    if (s.empty())
        return 0;
    int count = 0;
    while (true) {
        auto colon = s.find(':');
        std::string_view group = s.substr(0, colon);
        if (colon == std::string_view::npos) {
            // Looked for in the last group only, as an IPv4 address may only end the literal. It
            // fills 32 bits, hence two pieces.
            if (ipv4TailAllowed && group.find('.') != std::string_view::npos)
                return isIpv4(group) ? count + 2 : -1;
        }
        // The empty group catches stray colons: "1:" leaves an empty rest after its colon is
        // removed, and so is malformed.
        if (group.empty() || group.size() > 4)
            return -1;
        for (char c : group)
            if (!isHex(c))
                return -1;
        ++count;
        if (colon == std::string_view::npos)
            return count;
        s.remove_prefix(colon + 1);
    }
}

bool isIpv6(std::string_view s) {
    auto gap = s.find("::");
    if (gap == std::string_view::npos)
        return ipv6Pieces(s, true) == 8;
    std::string_view left = s.substr(0, gap);
    std::string_view right = s.substr(gap + 2);
    if (right.find("::") != std::string_view::npos)
        return false;
    // No IPv4 tail here: the left side is followed by the gap, so it can't end the address.
    int l = ipv6Pieces(left, false);
    int r = ipv6Pieces(right, true);
    return l >= 0 && r >= 0 && l + r <= 7;
}

// Accepts "v", one or more hex digits, a dot and at least one more character, which makes four
// characters the shortest form ("v1.a").
bool isIpvFuture(std::string_view s) {
    if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V'))
        return false;
    std::size_t i = 1;
    while (i < s.size() && isHex(s[i]))
        ++i;
    if (i == 1 || i >= s.size() || s[i] != '.' || i + 1 == s.size())
        return false;
    for (++i; i < s.size(); ++i)
        if (!isUserInfoChar(s[i]))
            return false;
    return true;
}

bool validHost(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']')
            return false;
        std::string_view literal = host.substr(1, host.size() - 2);
        return isIpv6(literal) || isIpvFuture(literal);
    }
    // A dotted IPv4 host needs no branch of its own, because digits and dots are allowed in a
    // name. `isIpv4` serves only the tails of IPv6 literals.
    return validText(host, isRegNameChar);
}

// Ports above 65535 are refused: no transport can use them, and a URL that
// silently carries a truncated port would reach the wrong service.
bool parsePort(std::string_view s, std::optional<std::uint16_t>& port) {
    port.reset();
    // "host:" is legal and leaves the port absent, not zero.
    if (s.empty())
        return true;
    unsigned long value = 0;
    for (char c : s) {
        if (!isDigit(c))
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Tested after each digit, so a long run of digits is refused before `value` can overflow.
        // Leading zeros pass: "0080" gives 80.
        if (value > 65535)
            return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Eats `input` from the front and moves finished segments to `output`, each with its leading "/".
// For "/a/b/../c", "/a" and "/b" move over, "/../c" becomes "/c" and takes "/b" back off, and the
// result is "/a/c".
std::string removeDotSegments(std::string_view path) {
    std::string input(path);
    std::string output;
    auto popSegment = [&] {
        auto slash = output.rfind('/');
        // With no slash left the whole output goes. On an empty output this does nothing, so ".."
        // can't climb above the root: "/../x" gives "/x".
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.erase(0, 3);
        } else if (input.starts_with("./")) {
            input.erase(0, 2);
        } else if (input.starts_with("/./")) {
            // The "/" is put back because it begins the next segment.
            input.replace(0, 3, "/");
        } else if (input == "/.") {
            // A closing dot segment leaves its slash, so "/a/." becomes "/a/".
            input = "/";
        } else if (input.starts_with("/../")) {
            input.replace(0, 4, "/");
            popSegment();
        } else if (input == "/..") {
            input = "/";
            popSegment();
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search skips a leading "/", which belongs to the segment being moved. Found at
            // 0, it would give a length of 0 and the loop would never end.
            auto next = input.find('/', input[0] == '/' ? 1 : 0);
            std::size_t length = next == std::string::npos ? input.size() : next;
            output.append(input, 0, length);
            input.erase(0, length);
        }
    }
    return output;
}

// Puts the reference in place of whatever follows the base path's last "/": "/b/c" with "d" gives
// "/b/d". Dot segments are left for the caller to remove.
std::string mergePaths(const Url& base, std::string_view reference) {
    if (base.hasAuthority() && base.path().empty())
        return "/" + std::string(reference);
    auto slash = base.path().rfind('/');
    if (slash == std::string::npos)
        return std::string(reference);
    return base.path().substr(0, slash + 1) + std::string(reference);
}

std::vector<QueryItem> splitQuery(std::string_view query) {
    std::vector<QueryItem> items;
    // Without this the loop would give one item with an empty name.
    if (query.empty())
        return items;
    auto decodeOrKeep = [](std::string_view s) {
        auto decoded = percentDecoded(s);
        return decoded ? *decoded : std::string(s);
    };
    // Each pass takes the text up to the next "&", even when it is empty. "a=1&b&c=" gives a with
    // "1", b with no value and c with an empty value; "a&&b" has a nameless item in the middle.
    while (true) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        QueryItem item;
        auto eq = part.find('=');
        item.name = decodeOrKeep(part.substr(0, eq));
        if (eq != std::string_view::npos)
            item.value = decodeOrKeep(part.substr(eq + 1));
        items.push_back(std::move(item));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return items;
}

std::string joinQueryItems(const std::vector<QueryItem>& items) {
    // "&", "=" and "+" are legal in a query but would change how a reader
    // splits or decodes the item, so they are escaped inside names and values.
    static const CharacterSet itemAllowed = CharacterSet::urlQueryAllowed().removing("&=+");
    std::string query;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            query += '&';
        query += percentEncoded(items[i].name, itemAllowed);
        // An item without a value is written without "=", which is how `splitQuery` tells it from
        // an empty value.
        if (items[i].value) {
            query += '=';
            query += percentEncoded(*items[i].value, itemAllowed);
        }
    }
    return query;
}

} // namespace

// Cuts from the outside in: fragment, query, scheme, authority, and the path is what remains. The
// order matters, since a fragment may hold "?", "/" and ":", and a query may hold "/", ":" and
// further "?". Searching for those delimiters in the whole text would cut in the wrong place.
std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    Url url;
    url.text_ = std::string(text);
    std::string_view rest = text;

    auto hash = rest.find('#');
    // The first "#" starts the fragment; a second one fails the check, as `isQueryChar` doesn't
    // allow it.
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!validText(fragment, isQueryChar))
            return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!validText(query, isQueryChar))
            return std::nullopt;
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }
    // A ":" before the first "/" can only end a scheme: a relative reference's
    // first segment may not hold one.
    auto colon = rest.find(':');
    // `npos` is the largest value, so the test also holds when there is no "/": "a:b" has the
    // scheme "a". In "./a:b" the slash comes first and the colon stays in the path.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
        std::string_view scheme = rest.substr(0, colon);
        if (!validScheme(scheme))
            return std::nullopt;
        url.scheme_ = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        auto end = rest.find('/', 2);
        std::string_view authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        url.authority_ = std::string(authority);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

        std::string_view hostPort = authority;
        // The first "@" ends the user info. Another one falls into the host part and is refused
        // there.
        auto at = authority.find('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!validText(userInfo, isUserInfoChar))
                return std::nullopt;
            // Only the first ":" separates, so later ones belong to the password: "u:a:b" gives
            // user "u" and password "a:b".
            auto sep = userInfo.find(':');
            url.user_ = std::string(userInfo.substr(0, sep));
            if (sep != std::string_view::npos)
                url.password_ = std::string(userInfo.substr(sep + 1));
            hostPort = authority.substr(at + 1);
        }
        std::size_t hostEnd;
        // A bracketed literal holds colons of its own, so the host must end at "]" before a port
        // is looked for.
        if (hostPort.starts_with('[')) {
            auto close = hostPort.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            hostEnd = close + 1;
        } else {
            // `min` turns "not found" into the full length, so a host without a port takes
            // everything.
            hostEnd = std::min(hostPort.find(':'), hostPort.size());
        }
        std::string_view host = hostPort.substr(0, hostEnd);
        if (!validHost(host))
            return std::nullopt;
        url.host_ = std::string(host);
        std::string_view afterHost = hostPort.substr(hostEnd);
        // Only a ":" and a port may follow the host, which refuses "[::1]x".
        if (!afterHost.empty()) {
            if (afterHost[0] != ':' || !parsePort(afterHost.substr(1), url.port_))
                return std::nullopt;
        }
    }
    if (!validText(rest, isPathChar))
        return std::nullopt;
    url.path_ = std::string(rest);
    return url;
}

std::optional<Url> Url::parse(std::string_view text, const Url& base) {
    if (!base.isAbsolute())
        return std::nullopt;
    Parts r;
    // The one-argument `parse` refuses empty text, so an empty reference goes on with every piece
    // of `r` absent.
    if (!text.empty()) {
        auto reference = parse(text);
        if (!reference)
            return std::nullopt;
        r = {reference->scheme_, reference->authority_, reference->path_, reference->query_, reference->fragment_};
    }
    Parts t;
    if (r.scheme) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.path = removeDotSegments(r.path);
        t.query = r.query;
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                // The base path is taken as it stands, its dot segments included.
                t.path = base.path_;
                // The base query survives only when the reference has neither a path nor a query.
                t.query = r.query ? r.query : base.query_;
            } else {
                t.path = removeDotSegments(r.path.starts_with('/') ? r.path : mergePaths(base, r.path));
                t.query = r.query;
            }
            t.authority = base.authority_;
        }
        t.scheme = base.scheme_;
    }
    // Taken from the reference even when absent; the base's fragment is never inherited.
    t.fragment = r.fragment;
    return fromParts(t);
}

std::optional<Url> Url::resolved(std::string_view reference) const {
    return parse(reference, *this);
}

std::optional<Url> Url::fromFilePath(std::string_view absolutePath) {
    if (!absolutePath.starts_with('/'))
        return std::nullopt;
    return parse("file://" + percentEncoded(absolutePath, CharacterSet::urlPathAllowed()));
}

// Joins the pieces with their delimiters and parses the result, which checks them and fills the
// finer fields, such as host and port. Pieces that add up to empty text give no URL.
std::optional<Url> Url::fromParts(const Parts& parts) {
    std::string text;
    if (parts.scheme)
        text += *parts.scheme + ":";
    if (parts.authority)
        text += "//" + *parts.authority;
    text += parts.path;
    if (parts.query)
        text += "?" + *parts.query;
    if (parts.fragment)
        text += "#" + *parts.fragment;
    return parse(text);
}

std::optional<std::string> Url::decodedPath() const {
    return percentDecoded(path_);
}

std::optional<std::vector<QueryItem>> Url::queryItems() const {
    if (!query_)
        return std::nullopt;
    return splitQuery(*query_);
}

Url Url::settingQueryItems(const std::vector<QueryItem>& items) const {
    auto url = fromParts({scheme_, authority_, path_, joinQueryItems(items), fragment_});
    // The other pieces come from a URL that already parsed and the items are encoded, so a failure
    // here is a programming error, not bad input.
    if (!url)
        fatalError("Url: a URL with encoded query items failed to parse: " + text_);
    return *url;
}

Url Url::appendingPathComponent(std::string_view component) const {
    std::string path = path_;
    // True when the component will open a relative path, with neither a "/" nor an authority
    // before it.
    bool firstSegment = path.empty() && !authority_;
    if (path.empty()) {
        if (authority_)
            path = "/";
    } else if (path.back() != '/') {
        path += '/';
    }
    // Without a scheme, a ":" in the first segment would read as one.
    const CharacterSet& allowed = CharacterSet::urlPathAllowed();
    std::string encoded = percentEncoded(component, firstSegment && !scheme_ ? allowed.removing(":") : allowed);
    // Leading slashes are dropped because the separator is already in place: "/a" with "/b/c"
    // gives "/a/b/c". On an empty path without an authority, "//x" would otherwise read as a host.
    // A component of slashes alone adds nothing more.
    auto start = encoded.find_first_not_of('/');
    path += start == std::string::npos ? std::string() : encoded.substr(start);
    auto url = fromParts({scheme_, authority_, path, query_, fragment_});
    if (!url)
        fatalError("Url: appending an encoded path component failed to parse: " + text_);
    return *url;
}

UrlComponents::UrlComponents(const Url& url)
    : scheme_(url.scheme_), user_(url.user_), password_(url.password_), host_(url.host_), port_(url.port_),
      path_(url.path_), query_(url.query_), fragment_(url.fragment_) {}

std::optional<std::vector<QueryItem>> UrlComponents::queryItems() const {
    if (!query_)
        return std::nullopt;
    return splitQuery(*query_);
}

// As in the other optional setters, no value removes the component, while empty text keeps it
// present and empty.
void UrlComponents::setUser(const std::optional<std::string>& user) {
    user_ = user ? std::optional(percentEncoded(*user, CharacterSet::urlUserAllowed())) : std::nullopt;
}

void UrlComponents::setPassword(const std::optional<std::string>& password) {
    password_ = password ? std::optional(percentEncoded(*password, CharacterSet::urlPasswordAllowed())) : std::nullopt;
}

void UrlComponents::setHost(const std::optional<std::string>& host) {
    host_ = host ? std::optional(percentEncoded(*host, CharacterSet::urlHostAllowed())) : std::nullopt;
}

void UrlComponents::setPath(std::string_view path) {
    path_ = percentEncoded(path, CharacterSet::urlPathAllowed());
}

void UrlComponents::setQuery(const std::optional<std::string>& query) {
    query_ = query ? std::optional(percentEncoded(*query, CharacterSet::urlQueryAllowed())) : std::nullopt;
}

void UrlComponents::setFragment(const std::optional<std::string>& fragment) {
    fragment_ = fragment ? std::optional(percentEncoded(*fragment, CharacterSet::urlFragmentAllowed())) : std::nullopt;
}

void UrlComponents::setQueryItems(const std::optional<std::vector<QueryItem>>& items) {
    query_ = items ? std::optional(joinQueryItems(*items)) : std::nullopt;
}

std::optional<Url> UrlComponents::url() const {
    // Each piece is checked on its own first, so text set through a
    // percent-encoded setter can't move the boundary between components
    // (a "/" in a host, a "#" in a path).
    if (scheme_ && !validScheme(*scheme_))
        return std::nullopt;
    // Uses the stricter test, so a ":" in the user can't move the start of the password.
    if (user_ && !validText(*user_, isUserChar))
        return std::nullopt;
    if (password_ && !validText(*password_, isUserInfoChar))
        return std::nullopt;
    if (host_ && !validHost(*host_))
        return std::nullopt;
    if (!validText(path_, isPathChar))
        return std::nullopt;
    if ((query_ && !validText(*query_, isQueryChar)) || (fragment_ && !validText(*fragment_, isQueryChar)))
        return std::nullopt;

    // Presence decides, not content: an empty host or port 0 still calls for an authority.
    bool hasAuthority = host_ || user_ || password_ || port_;
    // Host "h" with path "a" would otherwise join into the host "ha".
    if (hasAuthority && !path_.empty() && path_[0] != '/')
        return std::nullopt;
    // "//x" would read back as the host "x" with an empty path.
    if (!hasAuthority && path_.starts_with("//"))
        return std::nullopt;
    // "a:b/c" would read back with the scheme "a". A colon after the first "/" does no harm, so
    // only the first segment is searched.
    if (!scheme_ && !hasAuthority && path_.substr(0, path_.find('/')).find(':') != std::string::npos)
        return std::nullopt;

    Url::Parts parts;
    parts.scheme = scheme_;
    if (hasAuthority) {
        std::string authority;
        if (user_ || password_) {
            // A password without a user gives ":pw@", which parses back as an empty user with that
            // password.
            authority += user_.value_or("");
            if (password_)
                authority += ":" + *password_;
            authority += "@";
        }
        authority += host_.value_or("");
        if (port_)
            authority += ":" + std::to_string(*port_);
        parts.authority = std::move(authority);
    }
    parts.path = path_;
    parts.query = query_;
    parts.fragment = fragment_;
    return Url::fromParts(parts);
}

} // namespace quoravel::platform
