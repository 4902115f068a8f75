/*
 * Decides whether a request may use stored replies, whether a reply may be kept, how long it stays
 * fresh and how it is renewed. Nothing is kept between calls: results come from the arguments,
 * except that reading a date with a two-digit year also looks at the system clock. On the storing
 * side, isStorable judges a reply, while storableHeaders and varyingFields give what to record
 * with it. On the reuse side, varyMatches ties a stored reply to a request and isFresh weighs
 * lifetime against age. A stale reply is asked about again with addConditionalFields, and
 * updatedHeaders merges the answer's fields into the stored ones.
 */
#include "platform/net/HttpCacheRules.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <limits>

namespace quoravel::platform {

namespace {

// Takes counts already capped by deltaSeconds at 2147483648. In nanoseconds that is about 2.1e18,
// below the signed 64-bit limit of about 9.2e18.
Duration wholeSeconds(std::int64_t count) {
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(count));
}

// Strips spaces and tabs only; text that is empty or all blank gives an empty string.
std::string trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// The unsigned char parameter matters: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The comma-separated elements of every field of that name (quoted commas
// are rare in the fields read here and would only make an unknown element).
std::vector<std::string> listElements(const std::vector<std::string>& values) {
    // Blank elements are dropped, so "max-age=60, , no-store" gives two. Repeated fields are
    // joined in order, as if sent as one list.
    std::vector<std::string> out;
    for (const auto& value : values) {
        std::string_view rest(value);
        while (!rest.empty()) {
            auto comma = rest.find(',');
            auto element = trimmed(rest.substr(0, comma));
            if (!element.empty())
                out.push_back(std::move(element));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

// The result has three cases: nullopt when the name is absent, an empty string when it stands
// without "=", otherwise its value. Callers asking only whether a directive is there must
// therefore test the optional, not the text. The first match wins, and names are compared without
// regard to case.
std::optional<std::string> directiveIn(const std::vector<std::string>& values, std::string_view name) {
    for (const auto& element : listElements(values)) {
        auto equals = element.find('=');
        if (lower(trimmed(std::string_view(element).substr(0, equals))) != lower(name))
            continue;
        if (equals == std::string::npos)
            return std::string();
        auto value = trimmed(std::string_view(element).substr(equals + 1));
        // The size test keeps a lone quote from counting as both ends, which would make size() - 2
        // wrap around. With it, max-age="60" reads as 60.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// A delta-seconds value; an unreadable one is none, an overflowing one the
// largest (RFC 9111, 1.2.2).
std::optional<std::int64_t> deltaSeconds(const std::optional<std::string>& text) {
    // The digit test has to come before from_chars, which would accept "-5" and would read "60s"
    // as 60, stopping at the letter.
    if (!text || text->empty() || !std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // On overflow from_chars leaves the value at 0; without this branch an enormous max-age would
    // mean already expired.
    if (error == std::errc::result_out_of_range)
        return std::int64_t{2147483648};
    return std::min<std::int64_t>(value, 2147483648);
}

// The Age field's value: the first member of a list, without parameters
// (RFC 9111, 5.1: a singleton field seen as a list uses its first member).
// One that is no count of seconds ("abc", "-7200", "7200.0") is none: the
// field is ignored, as if the reply had come without it (RFC 9111, 5.1).
std::optional<std::int64_t> ageSeconds(const HttpHeaders& headers) {
    // "7200;x=1, 30" gives 7200: the list is cut at the comma first, then the parameter at the
    // semicolon.
    auto members = listElements(headers.values("Age"));
    if (members.empty())
        return std::nullopt;
    std::string_view first(members.front());
    return deltaSeconds(trimmed(first.substr(0, first.find(';'))));
}

std::optional<std::string> requestDirective(const HttpRequest& request, std::string_view name) {
    auto value = request.headerValue("Cache-Control");
    if (!value)
        return std::nullopt;
    return directiveIn({*value}, name);
}

// Fields that belong to one connection, never to the stored reply (RFC 9110,
// 7.6.1): Connection and those it names, and the hop-by-hop ones.
bool isHopByHop(std::string_view name, const HttpHeaders& headers) {
    // The name is judged against the header set it came with, since that set's Connection field
    // can add names: "Connection: close, X-Trace" makes X-Trace hop-by-hop for this message alone.
    for (const char* hop : {"Connection", "Keep-Alive", "TE", "Transfer-Encoding", "Upgrade", "Trailer"})
        if (HttpHeaders::namesEqual(name, hop))
            return true;
    if (name.size() >= 6 && HttpHeaders::namesEqual(name.substr(0, 6), "Proxy-"))
        return true;
    for (const auto& named : listElements(headers.values("Connection")))
        if (HttpHeaders::namesEqual(name, named))
            return true;
    return false;
}

// Whether the URL carries a user name or password: libcurl sends them as a
// login (Authorization: Basic).
bool hasUserInfo(const std::string& url) {
    CURLU* parsed = curl_url();
    // A failed allocation counts as a login, so the request bypasses the cache instead of risking
    // a shared entry.
    if (!parsed)
        return true;
    bool found = true; // what can't be read is not taken as free of a login
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* user = nullptr;
        char* password = nullptr;
        // The password is asked for only when there is no user name. Both pointers start null
        // because curl_free is called on them whatever was found, and it accepts null.
        found = curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK ||
                curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
        curl_free(user);
        curl_free(password);
    }
    curl_url_cleanup(parsed);
    return found;
}

// Used when merging a validation reply: that message has no body, so its Content-Length or
// Content-Encoding must not relabel the bytes already stored.
bool isFraming(std::string_view name) {
    // What describes the stored body's bytes stays with them.
    for (const char* framing : {"Content-Length", "Content-Encoding", "Transfer-Encoding", "Content-Range",
                                "Connection", "Keep-Alive", "Trailer", "Upgrade"})
        if (HttpHeaders::namesEqual(name, framing))
            return true;
    return false;
}

} // namespace

bool HttpCacheRules::requestMayUseCache(const HttpRequest& request, const std::vector<std::string>& credentialFields) {
    if (request.method() != "GET" || !request.body().empty())
        return false;
    // Login fields could make the reply personal to one user. Range and the conditional fields ask
    // for a partial or "not modified" answer, which a stored full reply would not be. Here mere
    // presence is enough to refuse, even with an empty value.
    for (const char* field : {"Authorization", "Proxy-Authorization", "Cookie", "Range", "If-None-Match",
                              "If-Modified-Since", "If-Match", "If-Unmodified-Since", "If-Range"})
        if (request.headerValue(field))
            return false;
    // Sent empty, such a field carries no login.
    for (const auto& field : credentialFields)
        if (auto value = request.headerValue(field); value && !value->empty())
            return false;
    return !requestDirective(request, "no-store") && !hasUserInfo(request.url());
}

bool HttpCacheRules::requestRequiresValidation(const HttpRequest& request) {
    // True means a stored reply has to be confirmed with the server even while fresh. A positive
    // max-age does not count here, and an unreadable one is treated as absent.
    if (requestDirective(request, "no-cache"))
        return true;
    if (auto maxAge = deltaSeconds(requestDirective(request, "max-age")); maxAge && *maxAge == 0)
        return true;
    auto pragma = request.headerValue("Pragma");
    return !request.headerValue("Cache-Control") && pragma && directiveIn({*pragma}, "no-cache");
}

bool HttpCacheRules::isStorable(int statusCode, const HttpHeaders& headers) {
    // The final statuses a cache understands and may keep (RFC 9110, 15.1).
    static constexpr std::array kept{200, 203, 204, 300, 301, 308, 404, 405, 410, 414, 501};
    if (std::find(kept.begin(), kept.end(), statusCode) == kept.end())
        return false;
    if (directive(headers, "no-store"))
        return false;
    // "Vary: *" says the choice of reply depended on more than request fields, so no later request
    // could be shown to match.
    for (const auto& element : listElements(headers.values("Vary")))
        if (element == "*")
            return false;
    CachedResponse probe;
    probe.statusCode = statusCode;
    probe.headers = headers;
    // A reply is worth keeping if it can serve for some time without asking, or can be confirmed
    // later. With max-age=0, no validator and no "no-cache", it is dropped.
    return freshnessLifetime(probe) > Duration::zero() || hasValidators(headers) || directive(headers, "no-cache");
}

Duration HttpCacheRules::freshnessLifetime(const CachedResponse& response) {
    const auto& headers = response.headers;
    // The sources are tried in order of authority: max-age, then Expires, then an estimate. A
    // max-age of 0 still wins over a distant Expires, because the optional is tested and not the
    // number; an unreadable one falls through.
    if (auto maxAge = deltaSeconds(directive(headers, "max-age")))
        return wholeSeconds(*maxAge);
    // Expires is measured from the server's own Date, so a server clock that is wrong by an hour
    // shifts both and cancels out. The time of receipt stands in when Date is missing or
    // unreadable.
    auto date = headers.value("Date") ? parseDate(*headers.value("Date")) : std::nullopt;
    WallTime dateValue = date ? *date : response.responseTime;
    if (auto expires = headers.values("Expires"); !expires.empty()) {
        // An unreadable Expires means already expired, and so do two of them.
        auto when = expires.size() == 1 ? parseDate(expires.front()) : std::nullopt;
        return when && *when > dateValue ? std::chrono::duration_cast<Duration>(*when - dateValue) : Duration::zero();
    }
    if (auto modified = headers.value("Last-Modified")) {
        // The estimate is a tenth of the time since the last change: a reply dated ten days after
        // its Last-Modified is fresh for one day. A modification time at or after the reply's date
        // gives zero.
        if (auto when = parseDate(*modified); when && *when < dateValue)
            return std::chrono::duration_cast<Duration>((dateValue - *when) / 10);
    }
    return Duration::zero();
}

Duration HttpCacheRules::currentAge(const CachedResponse& response, WallTime now) {
    const auto& headers = response.headers;
    auto date = headers.value("Date") ? parseDate(*headers.value("Date")) : std::nullopt;
    WallTime dateValue = date ? *date : response.responseTime;
    // Clamped at zero because a server clock running ahead would otherwise give a negative age and
    // lengthen the reply's life.
    auto apparentAge = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(response.responseTime - dateValue));
    auto ageValue = wholeSeconds(ageSeconds(headers).value_or(0));
    auto responseDelay = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(response.responseTime - response.requestTime));
    // Age was counted before the reply travelled, so the whole round trip is added to be cautious.
    // With Age 100, a 2 second delay and a Date equal to the time of receipt, the initial age is
    // max(0, 102) = 102; 60 seconds later the result is 162.
    auto correctedInitialAge = std::max(apparentAge, std::chrono::duration_cast<Duration>(ageValue) + responseDelay);
    auto residentTime = std::chrono::duration_cast<Duration>(now - response.responseTime);
    return correctedInitialAge + residentTime;
}

bool HttpCacheRules::isFresh(const CachedResponse& response, WallTime now) {
    // Tested before any lifetime, so "no-cache, max-age=3600" is never fresh, though isStorable
    // lets it be kept.
    if (directive(response.headers, "no-cache"))
        return false;
    // A clock set back makes the age negative: not trusted as fresh.
    if (now < response.responseTime)
        return false;
    // The comparison is strict: a reply with a lifetime of 60 seconds is already stale at age 60.
    return freshnessLifetime(response) > currentAge(response, now);
}

bool HttpCacheRules::hasValidators(const HttpHeaders& headers) {
    return headers.contains("ETag") || headers.contains("Last-Modified");
}

// Sends the stored values back unchanged, quotes and weak marks included, since the server
// compares them with its own. A request that passed requestMayUseCache has no conditional field of
// its own to collide with these.
void HttpCacheRules::addConditionalFields(HttpRequest& request, const CachedResponse& stored) {
    if (auto tag = stored.headers.value("ETag"))
        request.setHeader("If-None-Match", *tag);
    if (auto modified = stored.headers.value("Last-Modified"))
        request.setHeader("If-Modified-Since", *modified);
}

HttpHeaders HttpCacheRules::storableHeaders(const HttpHeaders& headers) {
    HttpHeaders out;
    for (const auto& field : headers)
        if (!isHopByHop(field.name, headers))
            out.add(field.name, field.value);
    return out;
}

HttpHeaders HttpCacheRules::updatedHeaders(const HttpHeaders& stored, const HttpHeaders& notModified) {
    HttpHeaders out = stored;
    // Names whose stored fields have already been removed. Without this list, the second of two
    // Cache-Control fields in the new reply would erase the first; with it, both replace the
    // stored ones. Fields the new reply does not mention keep their stored values.
    std::vector<std::string> replaced;
    for (const auto& field : notModified) {
        if (isFraming(field.name) || isHopByHop(field.name, notModified))
            continue;
        bool first = std::none_of(replaced.begin(), replaced.end(),
                                  [&](const std::string& name) { return HttpHeaders::namesEqual(name, field.name); });
        if (first) {
            out.remove(field.name);
            replaced.push_back(field.name);
        }
        out.add(field.name, field.value);
    }
    return out;
}

std::vector<VaryingField> HttpCacheRules::varyingFields(const HttpHeaders& responseHeaders,
                                                       const HttpRequest& request) {
    std::vector<VaryingField> out;
    // Records the value each named field had in the request, or nullopt when it was not sent, for
    // varyMatches to compare later.
    for (const auto& name : listElements(responseHeaders.values("Vary")))
        out.push_back({lower(name), request.headerValue(name)});
    return out;
}

bool HttpCacheRules::varyMatches(const CachedResponse& stored, const HttpRequest& request) {
    // Values are compared exactly, so "gzip, br" and "gzip,br" differ and merely cost a fetch. A
    // reply stored without varying fields matches any request.
    return std::all_of(stored.varyingRequestFields.begin(), stored.varyingRequestFields.end(), [&](const auto& field) {
        // Absent matches absent only, not a field sent empty (RFC 9111, 4.1).
        return request.headerValue(field.name) == field.value;
    });
}

std::optional<std::string> HttpCacheRules::directive(const HttpHeaders& headers, std::string_view name) {
    return directiveIn(headers.values("Cache-Control"), name);
}

std::optional<WallTime> HttpCacheRules::parseDate(std::string_view text) {
    // The three forms of RFC 9110, 5.6.7, matched without regard to case
    // (RFC 9111, 4.2), nothing looser: a date in any other shape is invalid.
    static constexpr std::string_view days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::string_view longDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string_view rest = text;
    // Consumes the text only on a match and leaves the rest untouched otherwise, which is what
    // lets alternatives be tried one after another. The digits helper below behaves the same way.
    auto literal = [&](std::string_view expected) {
        if (rest.size() < expected.size() || lower(rest.substr(0, expected.size())) != lower(expected))
            return false;
        rest.remove_prefix(expected.size());
        return true;
    };
    auto digits = [&](std::size_t count) -> std::optional<int> {
        if (rest.size() < count)
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(rest[i])))
                return std::nullopt;
            value = value * 10 + (rest[i] - '0');
        }
        rest.remove_prefix(count);
        return value;
    };
    auto oneOf = [&](const auto& names) -> std::optional<int> {
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (literal(names[i]))
                return static_cast<int>(i);
        return std::nullopt;
    };
    auto timeOfDay = [&](int& hour, int& minute, int& second) {
        auto h = digits(2);
        // Once a part fails, nullopt is carried through the remaining steps, so a single test at
        // the end covers the chain. The date forms below are read in the same manner.
        auto m = h && literal(":") ? digits(2) : std::nullopt;
        auto s = m && literal(":") ? digits(2) : std::nullopt;
        if (!s)
            return false;
        hour = *h, minute = *m, second = *s;
        return true;
    };

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool read = false;
    // Full day names must be tried first: "Sun" would match the start of "Sunday" and leave "day,"
    // unread. The weekday is not compared with the date.
    if (oneOf(longDays)) {
        // rfc850-date: "Sunday, 06-Nov-94 08:49:37 GMT".
        auto d = literal(", ") ? digits(2) : std::nullopt;
        auto m = d && literal("-") ? oneOf(months) : std::nullopt;
        auto y = m && literal("-") ? digits(2) : std::nullopt;
        if (y && literal(" ") && timeOfDay(hour, minute, second) && literal(" GMT") && rest.empty()) {
            day = *d, month = *m;
            // A year that looks more than 50 years ahead is the last past one
            // with those digits (RFC 9110, 5.6.7).
            std::time_t now = std::time(nullptr);
            std::tm parts{};
            gmtime_r(&now, &parts);
            int current = parts.tm_year + 1900;
            // With 2025 as the current year, "94" becomes 2094, which is past 2075, and so 1994;
            // "30" stays 2030.
            year = current - current % 100 + *y;
            if (year > current + 50)
                year -= 100;
            read = true;
        }
    } else if (oneOf(days)) {
        if (literal(", ")) {
            // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
            auto d = digits(2);
            auto m = d && literal(" ") ? oneOf(months) : std::nullopt;
            auto y = m && literal(" ") ? digits(4) : std::nullopt;
            if (y && literal(" ") && timeOfDay(hour, minute, second) && literal(" GMT") && rest.empty()) {
                day = *d, month = *m, year = *y;
                read = true;
            }
        } else if (literal(" ")) {
            // asctime-date: "Sun Nov  6 08:49:37 1994".
            auto m = oneOf(months);
            // This form pads a one-digit day with a space, so a second space means one digit
            // follows ("Nov  6") and its absence means two ("Nov 16").
            std::optional<int> d;
            if (m && literal(" "))
                d = literal(" ") ? digits(1) : digits(2);
            std::optional<int> y;
            if (d && literal(" ") && timeOfDay(hour, minute, second) && literal(" "))
                y = digits(4);
            if (y && rest.empty()) {
                day = *d, month = *m, year = *y;
                read = true;
            }
        }
    }
    // A second of 60 is let through for leap seconds.
    if (!read || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    // Days since 1970-01-01 of a proleptic Gregorian date.
    int y = year - (month < 2 ? 1 : 0);
    // Eras are 400-year blocks, after which the calendar repeats. Division truncates toward zero,
    // hence the 399 for a negative y: January of year 0 gives y = -1, era -1 and yearOfEra 399.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yearOfEra = y - era * 400;
    // The year is counted from March so that a leap day falls at its very end and shifts no other
    // month. January becomes 10 and February 11, both in the year before, as y already reflects.
    int shiftedMonth = (month + 10) % 12; // March is 0
    // From March, month lengths run 31, 30, 31, 30, 31, or 153 days per five months, which this
    // division reproduces: April (1) gives 155 / 5 = 31 days before it.
    int dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 lie between 0000-03-01 and 1970-01-01. For 1 January
    // 1970: era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 584388 + 135080 - 719468 =
    // 0.
    std::int64_t days1970 = std::int64_t{era} * 146097 + dayOfEra - 719468;
    // A leap second is counted as second 59, so 23:59:60 does not run into the next day.
    std::int64_t seconds = days1970 * 86400 + hour * 3600 + minute * 60 + std::min(second, 59);
    // The wall clock counts nanoseconds and reaches only 1677..2262; a date
    // beyond is taken as the edge of a range any two of whose times can be
    // subtracted without overflow, so a long expired date stays expired.
    constexpr std::int64_t earliest = -2'208'988'800; // 1900-01-01
    constexpr std::int64_t latest = 5'680'281'600;    // 2150-01-01
    // The two edges lie 7,889,270,400 seconds apart, about 7.9e18 nanoseconds, which still fits in
    // 64 bits. An Expires in the year 9999 is read as 2150.
    seconds = std::clamp(seconds, earliest, latest);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(seconds)));
}

std::string HttpCacheRules::formatDate(WallTime time) {
    std::time_t value = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&value, &parts);
    // Sunday comes first to match tm_wday, unlike the Monday-first table in parseDate. The names
    // are spelled out here because strftime's would follow the locale, and parseDate reads only
    // the English ones.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

} // namespace quoravel::platform
