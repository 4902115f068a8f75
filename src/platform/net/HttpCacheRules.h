#pragma once

#include "platform/foundation/Clock.h"
#include "platform/net/HttpHeaders.h"
#include "platform/net/HttpRequest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// A request field a reply's Vary names, as the request sent it: absent is
// not the same as sent empty.
struct VaryingField {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const VaryingField&) const = default;
};

// A reply as a private HTTP cache keeps it (RFC 9111): the status, the header
// fields and the whole (decoded) body, the request fields its Vary names, and
// when it was asked for and arrived. A plain value.
struct CachedResponse {
    std::string url;
    int statusCode = 0;
    HttpHeaders headers;
    std::string body;
    // The request's values of the fields Vary names.
    std::vector<VaryingField> varyingRequestFields;
    WallTime requestTime{};
    WallTime responseTime{};
};

// The rules of HTTP caching for one private cache (RFC 9111), apart from any
// storage. Stateless; any thread.
class HttpCacheRules {
public:
    // Whether the request may be answered from, or stored in, a cache at
    // all: a GET without a body or a range, carrying no credentials (a
    // non-empty field of the names given; Authorization, Proxy-Authorization
    // and Cookie in any form; a user or password in the URL), no
    // conditional fields of its caller's own and no "no-store".
    static bool requestMayUseCache(const HttpRequest& request, const std::vector<std::string>& credentialFields);
    // Whether a request's own Cache-Control or Pragma ask to revalidate even
    // a fresh reply ("no-cache", "max-age=0").
    static bool requestRequiresValidation(const HttpRequest& request);

    // Whether a reply to a GET may be stored: a final status a cache may
    // keep, no "no-store", no "Vary: *", and something to reuse it by (a
    // freshness lifetime or a validator).
    static bool isStorable(int statusCode, const HttpHeaders& headers);

    // How long the reply stays fresh after it was made (max-age, else
    // Expires less Date, else a tenth of the time since Last-Modified).
    static Duration freshnessLifetime(const CachedResponse& response);
    // Its age at `now` (the corrected age of RFC 9111, 4.2.3).
    static Duration currentAge(const CachedResponse& response, WallTime now);
    // Fresh and usable without asking the server ("no-cache" never is).
    static bool isFresh(const CachedResponse& response, WallTime now);

    static bool hasValidators(const HttpHeaders& headers);
    // Adds If-None-Match (from ETag) and If-Modified-Since (from
    // Last-Modified) to revalidate the stored reply.
    static void addConditionalFields(HttpRequest& request, const CachedResponse& stored);
    // The fields as a cache may keep them: without Connection, the fields it
    // names and the other hop-by-hop ones (RFC 9111, 3.1).
    static HttpHeaders storableHeaders(const HttpHeaders& headers);
    // The stored fields with those a 304 sent in their place (RFC 9111,
    // 3.2); the framing fields stay the stored ones.
    static HttpHeaders updatedHeaders(const HttpHeaders& stored, const HttpHeaders& notModified);

    // The request's values of the fields the reply's Vary names.
    static std::vector<VaryingField> varyingFields(const HttpHeaders& responseHeaders,
                                                  const HttpRequest& request);
    // Whether a new request sends the same values of them.
    static bool varyMatches(const CachedResponse& stored, const HttpRequest& request);

    // A directive's presence in a Cache-Control field list, and its value
    // ("max-age=60" gives "60"); names compare without regard to case.
    static std::optional<std::string> directive(const HttpHeaders& headers, std::string_view name);
    // An HTTP date (IMF-fixdate and the two obsolete forms); none when
    // unreadable. Dates before 1900 or after 2150 read as those years.
    static std::optional<WallTime> parseDate(std::string_view text);
    static std::string formatDate(WallTime time);
};

} // namespace quoravel::platform
