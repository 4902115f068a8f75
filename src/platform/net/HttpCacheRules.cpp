#include "platform/net/HttpCacheRules.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>

namespace quoravel::platform {

namespace {

Duration wholeSeconds(std::int64_t count) {
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(count));
}

std::string trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The comma-separated elements of every field of that name (quoted commas
// are rare in the fields read here and would only make an unknown element).
std::vector<std::string> listElements(const std::vector<std::string>& values) {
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

std::optional<std::string> directiveIn(const std::vector<std::string>& values, std::string_view name) {
    for (const auto& element : listElements(values)) {
        auto equals = element.find('=');
        if (lower(trimmed(std::string_view(element).substr(0, equals))) != lower(name))
            continue;
        if (equals == std::string::npos)
            return std::string();
        auto value = trimmed(std::string_view(element).substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// A delta-seconds value; an unreadable one is none, an overflowing one the
// largest (RFC 9111, 1.2.2).
std::optional<std::int64_t> deltaSeconds(const std::optional<std::string>& text) {
    if (!text || text->empty() || !std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error == std::errc::result_out_of_range)
        return std::int64_t{2147483648};
    return std::min<std::int64_t>(value, 2147483648);
}

std::optional<std::string> requestDirective(const HttpRequest& request, std::string_view name) {
    auto value = request.headerValue("Cache-Control");
    if (!value)
        return std::nullopt;
    return directiveIn({*value}, name);
}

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
    for (const char* field : {"Authorization", "Proxy-Authorization", "Cookie", "Range", "If-None-Match",
                              "If-Modified-Since", "If-Match", "If-Unmodified-Since", "If-Range"})
        if (request.headerValue(field))
            return false;
    // Sent empty, such a field carries no login.
    for (const auto& field : credentialFields)
        if (auto value = request.headerValue(field); value && !value->empty())
            return false;
    return !requestDirective(request, "no-store");
}

bool HttpCacheRules::requestRequiresValidation(const HttpRequest& request) {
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
    for (const auto& element : listElements(headers.values("Vary")))
        if (element == "*")
            return false;
    CachedResponse probe;
    probe.statusCode = statusCode;
    probe.headers = headers;
    return freshnessLifetime(probe) > Duration::zero() || hasValidators(headers) || directive(headers, "no-cache");
}

Duration HttpCacheRules::freshnessLifetime(const CachedResponse& response) {
    const auto& headers = response.headers;
    if (auto maxAge = deltaSeconds(directive(headers, "max-age")))
        return wholeSeconds(*maxAge);
    auto date = headers.value("Date") ? parseDate(*headers.value("Date")) : std::nullopt;
    WallTime dateValue = date ? *date : response.responseTime;
    if (auto expires = headers.value("Expires")) {
        // An unreadable Expires means already expired.
        auto when = parseDate(*expires);
        return when && *when > dateValue ? std::chrono::duration_cast<Duration>(*when - dateValue) : Duration::zero();
    }
    if (auto modified = headers.value("Last-Modified")) {
        if (auto when = parseDate(*modified); when && *when < dateValue)
            return std::chrono::duration_cast<Duration>((dateValue - *when) / 10);
    }
    return Duration::zero();
}

Duration HttpCacheRules::currentAge(const CachedResponse& response, WallTime now) {
    const auto& headers = response.headers;
    auto date = headers.value("Date") ? parseDate(*headers.value("Date")) : std::nullopt;
    WallTime dateValue = date ? *date : response.responseTime;
    auto apparentAge = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(response.responseTime - dateValue));
    auto ageValue = wholeSeconds(deltaSeconds(headers.value("Age")).value_or(0));
    auto responseDelay = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(response.responseTime - response.requestTime));
    auto correctedInitialAge = std::max(apparentAge, std::chrono::duration_cast<Duration>(ageValue) + responseDelay);
    auto residentTime = std::chrono::duration_cast<Duration>(now - response.responseTime);
    return correctedInitialAge + residentTime;
}

bool HttpCacheRules::isFresh(const CachedResponse& response, WallTime now) {
    if (directive(response.headers, "no-cache"))
        return false;
    // A clock set back makes the age negative: not trusted as fresh.
    if (now < response.responseTime)
        return false;
    return freshnessLifetime(response) > currentAge(response, now);
}

bool HttpCacheRules::hasValidators(const HttpHeaders& headers) {
    return headers.contains("ETag") || headers.contains("Last-Modified");
}

void HttpCacheRules::addConditionalFields(HttpRequest& request, const CachedResponse& stored) {
    if (auto tag = stored.headers.value("ETag"))
        request.setHeader("If-None-Match", *tag);
    if (auto modified = stored.headers.value("Last-Modified"))
        request.setHeader("If-Modified-Since", *modified);
}

HttpHeaders HttpCacheRules::updatedHeaders(const HttpHeaders& stored, const HttpHeaders& notModified) {
    HttpHeaders out = stored;
    std::vector<std::string> replaced;
    for (const auto& field : notModified) {
        if (isFraming(field.name))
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

std::vector<HttpHeaders::Field> HttpCacheRules::varyingFields(const HttpHeaders& responseHeaders,
                                                              const HttpRequest& request) {
    std::vector<HttpHeaders::Field> out;
    for (const auto& name : listElements(responseHeaders.values("Vary")))
        out.push_back({lower(name), request.headerValue(name).value_or("")});
    return out;
}

bool HttpCacheRules::varyMatches(const CachedResponse& stored, const HttpRequest& request) {
    return std::all_of(stored.varyingRequestFields.begin(), stored.varyingRequestFields.end(), [&](const auto& field) {
        return request.headerValue(field.name).value_or("") == field.value;
    });
}

std::optional<std::string> HttpCacheRules::directive(const HttpHeaders& headers, std::string_view name) {
    return directiveIn(headers.values("Cache-Control"), name);
}

std::optional<WallTime> HttpCacheRules::parseDate(std::string_view text) {
    std::string copy(text);
    // libcurl reads the three forms HTTP allows (and more); it answers -1
    // for text it can't read.
    time_t value = curl_getdate(copy.c_str(), nullptr);
    if (value == -1)
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(value);
}

std::string HttpCacheRules::formatDate(WallTime time) {
    std::time_t value = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&value, &parts);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

} // namespace quoravel::platform
