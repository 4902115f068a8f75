/*
 * Checks the header types with no network: a field list whose names match in any case and whose
 * repeats keep their order, a request's list of set and remove instructions, and the body length a
 * response reads from its fields. Each test builds its own values, so none depends on another.
 */
#include "platform/net/HttpHeaders.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"

#include <gtest/gtest.h>

namespace quoravel::platform {
namespace {

TEST(HttpHeadersTest, lookup_anyCase_findsFirstAndKeepsRepeatsInOrder) {
    HttpHeaders headers{{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"}};
    EXPECT_EQ(headers.value("SET-COOKIE"), "a=1");
    EXPECT_EQ(headers.values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(headers.value("content-type"), "text/plain");
    EXPECT_FALSE(headers.value("Content-Length").has_value());
}

// The first match is rewritten, spelling included, and the later one dropped: A, B, a, C becomes
// a, B, C, so the size falls from 4 to 3.
TEST(HttpHeadersTest, set_replacesEveryRepeatAtTheFirstPlace) {
    HttpHeaders headers{{"A", "1"}, {"B", "2"}, {"a", "3"}, {"C", "4"}};
    headers.set("a", "5");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.fields()[0].name, "a");
    EXPECT_EQ(headers.fields()[0].value, "5");
    EXPECT_EQ(headers.fields()[1].name, "B");
    EXPECT_EQ(headers.fields()[2].name, "C");
    EXPECT_EQ(headers.remove("b"), 1u);
    EXPECT_FALSE(headers.contains("B"));
}

TEST(HttpRequestTest, headerInstructions_keepOrderAndLastWordPerName) {
    HttpRequest request("https://example.invalid/");
    request.setHeader("X-One", "1");
    request.setHeader("X-Two", "2");
    request.removeHeader("x-one");
    request.setHeader("X-Three", "");
    // A removal stays as an entry without a value in the name's first place, so it can be told
    // from X-Three, whose value is empty.
    ASSERT_EQ(request.headerEntries().size(), 3u);
    EXPECT_EQ(request.headerEntries()[0].name, "X-One");
    EXPECT_FALSE(request.headerEntries()[0].value.has_value());
    EXPECT_FALSE(request.headerValue("X-ONE").has_value());
    EXPECT_EQ(request.headerValue("x-two"), "2");
    EXPECT_EQ(request.headerValue("X-Three"), "");
}

TEST(HttpResponseTest, expectedContentLength_unreadableOrMissing_isMinusOne) {
    struct Case {
        std::optional<std::string> header;
        std::int64_t expected;
    };
    // "12x" must not pass as 12, and 3000000000 is more than a signed 32-bit number holds.
    const Case cases[] = {
        {std::nullopt, -1}, {"", -1}, {"12", 12}, {"12x", -1}, {"-5", -1}, {"3000000000", 3000000000LL},
    };
    for (const auto& c : cases) {
        HttpHeaders headers;
        if (c.header)
            headers.add("content-length", *c.header);
        HttpResponse response(200, headers, "https://example.invalid/");
        EXPECT_EQ(response.expectedContentLength(), c.expected) << c.header.value_or("(none)");
    }
}

} // namespace
} // namespace quoravel::platform
