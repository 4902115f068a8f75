#include "ClientFixture.h"

#include "client/QuoravelURL.h"
#include "client/UrlExtensions.h"

namespace quoravel::test {
namespace {

using platform::Url;

// Fixed made-up hosts, so the expected texts are exact.
class UrlTest : public ::testing::Test {
protected:
    UrlTest() {
        saved = Settings::sharedInstance().plist();
        auto plist = saved;
        plist[Settings::serviceHostsKey] = {{"appInternal", "app.example.test"}, {"mobileWeb", "m.example.test"},
                                            {"web", "www.example.test"},         {"api", "api.example.test"}};
        plist["Web URL"] = "https://www.example.test";
        plist["App URL Scheme"] = "qv";
        Settings::sharedInstance().setPlist(plist);
    }
    ~UrlTest() override { Settings::sharedInstance().setPlist(saved); }
    nlohmann::json saved;
};

struct PathCase {
    const char* path;
    long endpoint;
    const char* expected;  // nullptr: no URL
};

TEST_F(UrlTest, pathInitialiser_formsExactTexts) {
    const PathCase cases[] = {
        {"", 1, "https://m.example.test"},
        {"/player/queue/", 0, "https://app.example.test/player/queue/"},
        {"/player/queue/", 7, "https://app.example.test/player/queue/"},
        {"/a b/", 3, "https://api.example.test/a%20b/"},
        {"/a%20b c/", 3, nullptr},  // already encoded, and a space can't stand in a URL
        {"/a%20b/", 3, "https://api.example.test/a%20b/"},
        {"/v1.2/", 2, "https://www.example.test/v1%2E2/"},
        {"/café/", 2, "https://www.example.test/caf%C3%A9/"},  // kept by the encoding, escaped on the wire
        {"/search/?q=house", 3, "https://api.example.test/search/?q=house"},
        {"//evil.example/x/", 3, nullptr},
        {"https://evil.example/x%20/", 3, nullptr},
        {"http://api.example.test/x%20/", 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QuoravelURL url(c.path, c.endpoint);
        if (!c.expected) {
            EXPECT_FALSE(url.nsurl());
            continue;
        }
        ASSERT_TRUE(url.nsurl());
        EXPECT_EQ(url.nsurl()->absoluteString(), c.expected);
    }
    EXPECT_EQ(QuoravelURL("/search/?q=house", 3L).nsurl()->query(), "q=house");
}

TEST_F(UrlTest, linkInitialiser_rewritesQvAndAcceptsOnlyServiceHosts) {
    struct Case {
        const char* link;
        const char* expected;
    };
    const Case cases[] = {
        {"qv://dj-one/night-set/?a=1#f", "https://app.example.test/dj-one/night-set/?a=1#f"},
        {"https://www.example.test/x/", "https://www.example.test/x/"},
        {"http://api.example.test/x/", "http://api.example.test/x/"},
        {"https://WWW.example.test/x/", nullptr},
        {"https://www.example.test:8443/x/", "https://www.example.test:8443/x/"},
        {"https://www.example.test.evil.example/x/", nullptr},
        {"https://evil.example/x/", nullptr},
        {"mailto:someone", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto url = QuoravelURL::withUrl(*Url::parse(c.link));
        EXPECT_EQ(url.has_value(), c.expected != nullptr);
        if (url && c.expected) {
            EXPECT_EQ(url->nsurl()->absoluteString(), c.expected);
        }
    }
}

TEST_F(UrlTest, derivedForms_moveHostAndReplaceQuery) {
    auto link = QuoravelURL::withUrl(*Url::parse("http://www.example.test/x/?old=1"));
    auto moved = link->urlForEndpoint(QuoravelURL::Endpoint::api);
    EXPECT_EQ(moved->nsurl()->absoluteString(), "http://api.example.test/x/?old=1");
    auto empty = link->urlByAddingQuery(QuoravelURL::Query{});
    EXPECT_EQ(empty->nsurl()->absoluteString(), "http://www.example.test/x/?");
    auto two = link->urlByAddingQuery(QuoravelURL::Query{{"a", "1&b=2"}, {"c", "d"}});
    auto items = two->nsurl()->queryItems();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].value, "1&b=2");
    EXPECT_FALSE(QuoravelURL("//evil.example/", 3L).urlForEndpoint(QuoravelURL::Endpoint::api));
}

TEST_F(UrlTest, queryDictionary_table) {
    struct Case {
        const char* url;
        UrlExtensions::Dictionary expected;
    };
    const Case cases[] = {
        {"https://h/?a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
        {"https://h/?a=1=2", {{"a", "1"}}},
        {"https://h/?a=%20x", {{"a", " x"}}},
        {"https://h/?a=b+c", {{"a", "b+c"}}},
        {"https://h/", {}},
        {"https://h/?a&b=1&", {{"b", "1"}}},
        {"https://h/?a=%FF&b=1", {{"b", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UrlExtensions::queryDictionary(*Url::parse(c.url)), c.expected);
    }
}

TEST_F(UrlTest, settingQuery_sortsMergesAndEscapesSeparators) {
    struct Case {
        const char* url;
        UrlExtensions::Dictionary parameters;
        const char* expectedQuery;
    };
    const Case cases[] = {
        {"https://h/p?c=3&a=1", {{"b", "2"}}, "a=1&b=2&c=3"},
        {"https://h/p?c=3&a=1", {{"a", "9"}}, "a=9&c=3"},
        {"https://h/p", {}, ""},
        {"https://h/p", {{"v", "a b"}}, "v=a%20b"},
        {"https://h/p", {{"v", "x&y=z"}}, "v=x%26y%3Dz"},
        {"https://h/p", {{"k+#", "1+2#3"}}, "k%2B%23=1%2B2%233"},
        {"https://h/p", {{"B", "1"}, {"a", "2"}}, "B=1&a=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = UrlExtensions::settingQuery(*Url::parse(c.url), c.parameters);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->query(), c.expectedQuery);
        auto back = UrlExtensions::queryDictionary(*url);
        for (const auto& [k, v] : c.parameters)
            EXPECT_EQ(back[k], v) << "each value reads back as given";
    }
    EXPECT_EQ(UrlExtensions::settingQuery(*Url::parse("https://h/p#frag"), {{"a", "1"}})->absoluteString(),
              "https://h/p?a=1#frag");
}

TEST_F(UrlTest, appSchemeAndHostTests) {
    auto app = UrlExtensions::appSchemeForm(*Url::parse("https://www.example.test:8443/x/?y=2&x=1#f"));
    EXPECT_EQ(app->absoluteString(), "qv://www.example.test/x/?x=1&y=2");
    struct Case {
        const char* url;
        bool onWeb;
    };
    const Case cases[] = {{"https://www.example.test/any/path?q", true},
                          {"http://www.example.test/", false},
                          {"https://www.example.test:443/", false},
                          {"https://evil.example/", false}};
    for (const auto& c : cases)
        EXPECT_EQ(UrlExtensions::isOnWebHost(*Url::parse(c.url)), c.onWeb) << c.url;
    EXPECT_TRUE(UrlExtensions::isBlank(*Url::parse("about:blank")));
    EXPECT_FALSE(UrlExtensions::isBlank(*Url::parse("about:blank#x")));
    EXPECT_TRUE(UrlExtensions::isNoInternet(*Url::parse("about:nointernet")));
    EXPECT_TRUE(UrlExtensions::isInternalReload(*Url::parse("https://_internal/reload")));
    EXPECT_FALSE(UrlExtensions::isInternalReload(*Url::parse("https://_internal/reload/")));
}

} // namespace
} // namespace quoravel::test
