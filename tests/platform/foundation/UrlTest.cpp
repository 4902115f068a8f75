#include "platform/foundation/Url.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace quoravel::platform;

namespace {

using Opt = std::optional<std::string>;
constexpr auto none = std::nullopt;

struct ParseCase {
    const char* text;
    Opt scheme;
    Opt user;
    Opt password;
    Opt host;
    std::optional<std::uint16_t> port;
    std::string path;
    Opt query;
    Opt fragment;
};

const ParseCase kValid[] = {
    {"https://app.example.com", "https", none, none, "app.example.com", none, "", none, none},
    {"https://app.example.com?", "https", none, none, "app.example.com", none, "", "", none},
    {"https://app.example.com/player/queue/", "https", none, none, "app.example.com", none, "/player/queue/", none, none},
    {"https://u:p%40ss@Web.Example.COM:8443/a;b/c?x=1&y#frag", "https", "u", "p%40ss", "Web.Example.COM", 8443,
     "/a;b/c", "x=1&y", "frag"},
    {"HTTPS://HOST/", "HTTPS", none, none, "HOST", none, "/", none, none},
    {"http://host:/p", "http", none, none, "host", none, "/p", none, none},
    {"http://host:0/", "http", none, none, "host", 0, "/", none, none},
    {"http://host:00065535", "http", none, none, "host", 65535, "", none, none},
    {"http://[::1]:80/", "http", none, none, "[::1]", 80, "/", none, none},
    {"http://[2001:db8::7]/c=GB?objectClass?one", "http", none, none, "[2001:db8::7]", none, "/c=GB",
     "objectClass?one", none},
    {"http://[::ffff:192.0.2.1]/", "http", none, none, "[::ffff:192.0.2.1]", none, "/", none, none},
    {"http://[v7.fe:x]/", "http", none, none, "[v7.fe:x]", none, "/", none, none},
    {"about:blank", "about", none, none, none, none, "blank", none, none},
    {"about:blank#top", "about", none, none, none, none, "blank", none, "top"},
    {"file:///tmp/a%20b", "file", none, none, "", none, "/tmp/a%20b", none, none},
    {"qv://setwave/user/show?x=1#t", "qv", none, none, "setwave", none, "/user/show", "x=1", "t"},
    {"mailto:someone@example.com", "mailto", none, none, none, none, "someone@example.com", none, none},
    {"http://_internal/reload", "http", none, none, "_internal", none, "/reload", none, none},
    {"/player/queue/?a=b", none, none, none, none, none, "/player/queue/", "a=b", none},
    {"//host/p", none, none, none, "host", none, "/p", none, none},
    {"relative/path", none, none, none, none, none, "relative/path", none, none},
    {"./a:b", none, none, none, none, none, "./a:b", none, none},
    {"?", none, none, none, none, none, "", "", none},
    {"#f", none, none, none, none, none, "", none, "f"},
    {"http://h/%7Efoo%2f?q=%E2%82%AC", "http", none, none, "h", none, "/%7Efoo%2f", "q=%E2%82%AC", none},
};

TEST(UrlTest, parse_validText_givesComponentsAndKeepsTextExactly) {
    for (const auto& c : kValid) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->isAbsolute(), c.scheme.has_value());
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->hasAuthority(), c.host.has_value());
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
    }
}

TEST(UrlTest, parse_textOutsideTheGrammar_givesNoUrl) {
    const char* invalid[] = {
        "",                                // the empty text is no URL
        "https://host/a b",                // space
        "https://host/a\tb",               // control character
        "https://host/%zz",                // bad escape
        "https://host/%2",                 // truncated escape
        "https://host/%",                  // bare percent
        "https://host/caf\xC3\xA9",        // non-ASCII
        "https://host/\"q\"",              // quotation mark
        "https://host/{x}",                // braces
        "https://host/a\\b",               // backslash
        "https://host/p?q#f#g",            // second number sign
        "https://ho st/",                  // space in host
        "http://a@b@c/",                   // two at signs
        "http://host:99999/",              // port out of range
        "http://host:65536/",
        "http://host:123456789012345678901/",
        "http://host:8a/",                 // non-digit port
        "http://[::1/",                    // unclosed IP literal
        "http://[1:2:3]/",                 // too few IPv6 groups
        "http://[1::2::3]/",               // two gaps
        "http://[::1]x/",                  // junk after IP literal
        "1http://x",                       // scheme must start with a letter
        ":foo",                            // empty scheme
        "ht tp://x",                       // space in scheme
        "http://host/<script>",            // angle brackets
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text).has_value());
    }
}

// RFC 3986 section 5.4: every normal and abnormal example.
struct ResolveCase {
    const char* reference;
    const char* expected;
};

const ResolveCase kRfcExamples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(UrlTest, resolve_rfc3986Examples_giveTheRfcResults) {
    auto base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    for (const auto& c : kRfcExamples) {
        SCOPED_TRACE(c.reference);
        auto url = Url::parse(c.reference, *base);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.expected);
        EXPECT_EQ(base->resolved(c.reference), url);
    }
}

TEST(UrlTest, resolve_againstBareHost_givesPathsWithOneSlash) {
    auto base = Url::parse("https://app.example.com");
    ASSERT_TRUE(base);
    const ResolveCase cases[] = {
        {"/player/queue/", "https://app.example.com/player/queue/"},
        {"/device/log/?a=b", "https://app.example.com/device/log/?a=b"},
        {"user/show/", "https://app.example.com/user/show/"},
        {"", "https://app.example.com"},
        {"/a%20b", "https://app.example.com/a%20b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        auto url = Url::parse(c.reference, *base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.expected);
        EXPECT_EQ(url->host(), "app.example.com");
    }
    auto withQuery = Url::parse("/p?x=1", *base);
    ASSERT_TRUE(withQuery);
    EXPECT_EQ(withQuery->path(), "/p");
    EXPECT_EQ(withQuery->query(), "x=1");
}

TEST(UrlTest, resolve_badReferenceOrRelativeBase_givesNoUrl) {
    auto base = Url::parse("https://h/a/b");
    auto relativeBase = Url::parse("/a/b");
    ASSERT_TRUE(base && relativeBase);
    EXPECT_FALSE(Url::parse("/a b", *base));
    EXPECT_FALSE(Url::parse("/%x1", *base));
    EXPECT_FALSE(Url::parse("c", *relativeBase));
    EXPECT_FALSE(relativeBase->resolved("c"));
}

TEST(UrlTest, resolve_emptyReference_dropsBaseFragment) {
    auto base = Url::parse("https://h/a?q#frag");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->resolved("")->absoluteString(), "https://h/a?q");
    EXPECT_EQ(base->resolved("#other")->absoluteString(), "https://h/a?q#other");
}

struct QueryReadCase {
    const char* url;
    std::optional<std::vector<QueryItem>> items;
};

TEST(UrlTest, queryItems_read_splitsAndDecodesKeepingUndecodableText) {
    using Items = std::vector<QueryItem>;
    const QueryReadCase cases[] = {
        {"https://h/p", std::nullopt},
        {"https://h/p?", Items{}},
        {"https://h/p?a=1&b=2&a=3", Items{{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"https://h/p?a=1=2", Items{{"a", "1=2"}}},
        {"https://h/p?a=%20x", Items{{"a", " x"}}},
        {"https://h/p?a=b+c", Items{{"a", "b+c"}}},
        {"https://h/p?flag&e=", Items{{"flag", std::nullopt}, {"e", ""}}},
        {"https://h/p?a=%C3%A9&%C3%BC=1", Items{{"a", "\xC3\xA9"}, {"\xC3\xBC", "1"}}},
        {"https://h/p?a=%FF", Items{{"a", "%FF"}}},
        {"https://h/p?&", Items{{"", std::nullopt}, {"", std::nullopt}}},
        {"https://h/p?utm_source=mail#f", Items{{"utm_source", "mail"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->queryItems(), c.items);
        EXPECT_EQ(UrlComponents(*url).queryItems(), c.items);
    }
}

TEST(UrlTest, queryItems_set_replacesQueryAndRoundTripsAwkwardValues) {
    auto url = Url::parse("https://h/p?old=1#frag");
    ASSERT_TRUE(url);

    auto empty = url->settingQueryItems({});
    EXPECT_EQ(empty.absoluteString(), "https://h/p?#frag");
    EXPECT_EQ(empty.queryItems(), std::vector<QueryItem>{});

    const std::vector<QueryItem> items = {
        {"b", "2"},
        {"a", "x y"},
        {"amp&eq=", "v&w=x+y"},
        {"accent", "\xC3\xA9"},
        {"flag", std::nullopt},
        {"empty", ""},
        {"pct", "100%"},
    };
    auto set = url->settingQueryItems(items);
    EXPECT_EQ(set.queryItems(), items);
    EXPECT_EQ(set.query(), "b=2&a=x%20y&amp%26eq%3D=v%26w%3Dx%2By&accent=%C3%A9&flag&empty=&pct=100%25");
    EXPECT_EQ(set.fragment(), "frag");
    EXPECT_EQ(set.path(), "/p");
}

TEST(UrlTest, appendingPathComponent_addsOneSeparatorAndEncodes) {
    const struct {
        const char* url;
        const char* component;
        const char* expected;
    } cases[] = {
        {"https://h", "x", "https://h/x"},
        {"https://h/a", "b", "https://h/a/b"},
        {"https://h/a/", "b", "https://h/a/b"},
        {"https://h/a/", "/b", "https://h/a/b"},
        {"https://h/a?q=1#f", "b", "https://h/a/b?q=1#f"},
        {"https://h/a", "x y/z?#", "https://h/a/x%20y/z%3F%23"},
        {"https://h/a", "\xC3\xA9.json", "https://h/a/%C3%A9.json"},
        {"/a/b", "x", "/a/b/x"},
        {"file:///tmp/dir", "setwave.json", "file:///tmp/dir/setwave.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " + " + c.component);
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->appendingPathComponent(c.component).absoluteString(), c.expected);
    }
    // A ":" in the first segment of a scheme-less reference would read as a
    // scheme, so it is escaped there.
    auto queryOnly = Url::parse("?q");
    ASSERT_TRUE(queryOnly);
    auto appended = queryOnly->appendingPathComponent("a:b");
    EXPECT_FALSE(appended.isAbsolute());
    EXPECT_EQ(appended.decodedPath(), "a:b");
}

TEST(UrlTest, fromFilePath_encodesAndDecodesBack) {
    auto url = Url::fromFilePath("/tmp/my dir/\xC3\xBC%.json");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "file:///tmp/my%20dir/%C3%BC%25.json");
    EXPECT_EQ(url->host(), "");
    EXPECT_EQ(url->decodedPath(), "/tmp/my dir/\xC3\xBC%.json");
    EXPECT_EQ(url->appendingPathComponent("a b").decodedPath(), "/tmp/my dir/\xC3\xBC%.json/a b");
    EXPECT_FALSE(Url::fromFilePath("relative/path"));
    EXPECT_FALSE(Url::parse("https://h/%FF")->decodedPath()) << "escapes of bytes that aren't UTF-8";
}

TEST(UrlTest, equality_isOnTheExactText) {
    auto a = Url::parse("https://h/p");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, Url::parse("https://h/p"));
    EXPECT_NE(a, Url::parse("https://h/p/"));
    EXPECT_NE(a, Url::parse("https://H/p"));
    EXPECT_NE(Url::parse("https://h"), Url::parse("https://h/"));
    EXPECT_EQ(Url::parse("p", *Url::parse("https://h/")), a) << "a resolved URL equals the absolute one";
    std::unordered_set<Url> set{*a, *Url::parse("https://h/p"), *Url::parse("https://h/q")};
    EXPECT_EQ(set.size(), 2u);
}

// Deterministic URL-ish noise: whatever parses keeps its text, survives a
// trip through components, and resolves without harm; nothing crashes.
TEST(UrlTest, parse_noise_holdsInvariants) {
    const std::string alphabet = "ab:/?#[]@%2F.-_~!$&'()*+,;= \xC3\xA9";
    auto base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    std::uint32_t seed = 2024;
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        seed = seed * 1664525u + 1013904223u;
        std::size_t length = (seed >> 24) % 16;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        auto url = Url::parse(text);
        auto resolved = Url::parse(text, *base);
        if (!url) {
            EXPECT_FALSE(resolved.has_value() && !text.empty()) << text;
            continue;
        }
        ++parsed;
        EXPECT_EQ(url->absoluteString(), text);
        ASSERT_TRUE(resolved) << text;
        EXPECT_TRUE(resolved->isAbsolute()) << text;
        auto rebuilt = UrlComponents(*url).url();
        ASSERT_TRUE(rebuilt) << text;
        EXPECT_EQ(rebuilt->path(), url->path()) << text;
        EXPECT_EQ(rebuilt->query(), url->query()) << text;
        EXPECT_EQ(rebuilt->fragment(), url->fragment()) << text;
        EXPECT_EQ(url->settingQueryItems({{"k", text}}).queryItems(), (std::vector<QueryItem>{{"k", text}}));
        url->appendingPathComponent(text);
    }
    EXPECT_GT(parsed, 1000) << "the noise should reach the parser's accepting paths";
}

struct BuildCase {
    const char* name;
    std::function<void(UrlComponents&)> edit;
    std::optional<std::string> expected;
};

TEST(UrlComponentsTest, url_buildsTextFromComponents) {
    const BuildCase cases[] = {
        {"bare host has no slash",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("m.example.com"); },
         "https://m.example.com"},
        {"host and path",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("App.Example.com"); c.setPath("/player/queue/"); },
         "https://App.Example.com/player/queue/"},
        {"port, user and password are encoded",
         [](UrlComponents& c) {
             c.setScheme("http"); c.setUser("a b"); c.setPassword("p:w@"); c.setHost("h"); c.setPort(8080);
         },
         "http://a%20b:p%3Aw%40@h:8080"},
        {"decoded path is encoded, slashes kept",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("h"); c.setPath("/a b/\xC3\xA9;x?y"); },
         "https://h/a%20b/%C3%A9%3Bx%3Fy"},
        {"decoded query keeps & and = but escapes space and %",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("h"); c.setQuery("a=1&b=x y&c=50%"); },
         "https://h?a=1&b=x%20y&c=50%25"},
        {"empty query is kept",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("h"); c.setPath("/p"); c.setQuery(""); },
         "https://h/p?"},
        {"fragment",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("h"); c.setFragment("a b#c"); },
         "https://h#a%20b%23c"},
        {"query items",
         [](UrlComponents& c) {
             c.setScheme("https"); c.setHost("h");
             c.setQueryItems(std::vector<QueryItem>{{"k", "v w"}, {"f", std::nullopt}});
         },
         "https://h?k=v%20w&f"},
        {"relative reference", [](UrlComponents& c) { c.setPath("/a/b"); c.setQuery("x=1"); }, "/a/b?x=1"},
        {"nothing set", [](UrlComponents&) {}, std::nullopt},
        {"relative path after a host",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("h"); c.setPercentEncodedPath("p"); },
         std::nullopt},
        {"path starting // without a host",
         [](UrlComponents& c) { c.setScheme("https"); c.setPercentEncodedPath("//p"); }, std::nullopt},
        {"colon in first segment without scheme",
         [](UrlComponents& c) { c.setPercentEncodedPath("a:b/c"); }, std::nullopt},
        {"bad scheme", [](UrlComponents& c) { c.setScheme("1x"); c.setHost("h"); }, std::nullopt},
        {"encoded host holding a slash",
         [](UrlComponents& c) { c.setScheme("https"); c.setPercentEncodedHost("evil.com/x"); }, std::nullopt},
        {"encoded path holding a number sign",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("h"); c.setPercentEncodedPath("/a#b"); },
         std::nullopt},
        {"encoded query with a bad escape",
         [](UrlComponents& c) { c.setScheme("https"); c.setHost("h"); c.setPercentEncodedQuery("a=%G1"); },
         std::nullopt},
        {"host with a port inside", [](UrlComponents& c) { c.setScheme("https"); c.setHost("h:80"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UrlComponents components;
        c.edit(components);
        auto url = components.url();
        ASSERT_EQ(url.has_value(), c.expected.has_value());
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.expected);
        }
    }
}

TEST(UrlComponentsTest, fromUrl_roundTripsAndRewritesLikeALinkMove) {
    for (const char* text : {"https://u:p@h:81/a/b?q=1#f", "https://h", "https://h?", "about:blank", "/rel?x",
                             "http://[::1]/", "file:///tmp/x"}) {
        SCOPED_TRACE(text);
        auto url = Url::parse(text);
        ASSERT_TRUE(url);
        EXPECT_EQ(UrlComponents(*url).url(), url);
    }

    // Moving an app link onto a web host: old host becomes the first segment.
    auto link = Url::parse("qv://setwave/dj/show-1/?x=1#t");
    ASSERT_TRUE(link);
    UrlComponents c(*link);
    c.setPercentEncodedPath("/" + c.percentEncodedHost().value_or("") + c.percentEncodedPath());
    c.setHost("app.example.com");
    c.setScheme("https");
    auto moved = c.url();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->absoluteString(), "https://app.example.com/setwave/dj/show-1/?x=1#t");
}

} // namespace
