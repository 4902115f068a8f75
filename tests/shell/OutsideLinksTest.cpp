#include "ShellFixture.h"

#include "shell/OutsideLinks.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using shell::OutsideLinks;

class OutsideLinksTest : public ShellFixture {};

TEST_F(OutsideLinksTest, accept_keepsServiceLinksRewritesOwnSchemeAndRefusesTheRest) {
    struct Case {
        const char* link;
        const char* expected; // nullptr: refused
    };
    const Case cases[] = {
        {"qv://dj-one/night-set/", "https://app.example.test/dj-one/night-set/"},
        {"https://www.example.test/dj-one/?utm_source=mail", "https://www.example.test/dj-one/?utm_source=mail"},
        {"https://evil.example/dj-one/", nullptr},
        {"https://www.example.test.evil.example/x/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"not a link at all", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto accepted = OutsideLinks::accept(std::string(c.link));
        ASSERT_EQ(accepted.has_value(), c.expected != nullptr);
        if (accepted) {
            EXPECT_EQ(accepted->absoluteString(), c.expected);
        }
    }
}

TEST_F(OutsideLinksTest, loggable_dropsFragmentAndTokenItems) {
    struct Case {
        const char* link;
        const char* logged;
    };
    const Case cases[] = {
        {"qv://authorize/#access_token=SECRET&expires_in=10", "qv://authorize/"},
        {"https://www.example.test/a/?utm_source=x&access_token=SECRET&b=2", "https://www.example.test/a/?utm_source=x&b=2"},
        {"https://www.example.test/a/?AccessToken=SECRET", "https://www.example.test/a/"},
        {"https://www.example.test/a/?%74oken=SECRET&c=3", "https://www.example.test/a/?c=3"},
        {"https://www.example.test/a/?q=house", "https://www.example.test/a/?q=house"},
        {"qv://user:SECRET@host/x", "qv://host/x"},
        {"https://SECRET@www.example.test/a/?q=1", "https://www.example.test/a/?q=1"},
        {"https://name:SECRET@www.example.test:8443", "https://www.example.test:8443"},
        {"https://www.example.test/a@b/", "https://www.example.test/a@b/"},
        // The opaque form, and links in the query, plain or escaped.
        {"qv:user:SECRET@pages/queue/", "qv:pages/queue/"},
        {"qv:pages/queue/?x=1", "qv:pages/queue/?x=1"},
        {"https://www.example.test/login/?next=https://u:SECRET@h.example/x&b=2",
         "https://www.example.test/login/?next=https://h.example/x&b=2"},
        {"https://www.example.test/login/?next=https%3A%2F%2Fu%3ASECRET%40h.example%2Fx%3Fy%3D1",
         "https://www.example.test/login/?next=https://h.example/x?y=1"},
        {"https://www.example.test/a/?then=qv:u:SECRET@pages/", "https://www.example.test/a/?then=qv:pages/"},
        {"https://www.example.test/a/?mail=someone%40example.test", "https://www.example.test/a/?mail=someone%40example.test"},
        // However the link in it is written: an item without "=", "=" or "@"
        // in the password, one slash or none, no scheme, escaped twice, in
        // the path; the token rule still holds beside them.
        {"https://www.example.test/a/?https://u:SECRET@h.example/", "https://www.example.test/a/?https://h.example/"},
        {"https://u:SECRET=x@www.example.test/a/", "https://www.example.test/a/"},
        {"https://www.example.test/a/?next=https://u:SECRET=x:y@z@h.example/", "https://www.example.test/a/?next=https://h.example/"},
        {"https://www.example.test/a/?next=https:/u:SECRET@h.example/&b=2",
         "https://www.example.test/a/?next=https:/h.example/&b=2"},
        {"https://www.example.test/a/?next=//u:SECRET@h.example/", "https://www.example.test/a/?next=//h.example/"},
        {"https://www.example.test/a/?next=https%253A%252F%252Fu%253ASECRET%2540h.example&access_token=SECRET",
         "https://www.example.test/a/?next=https://h.example"},
        {"https://www.example.test/out/https%3A%2F%2Fu%3ASECRET%40h.example%2F/x/",
         "https://www.example.test/out/https://h.example//x/"},
        {"HTTPS://U:SECRET@WWW.EXAMPLE.TEST/A/", "HTTPS://WWW.EXAMPLE.TEST/A/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto link = platform::Url::parse(c.link);
        ASSERT_TRUE(link);
        auto logged = OutsideLinks::loggable(*link);
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(logged.find("SECRET"), std::string::npos);
    }
}

TEST_F(OutsideLinksTest, loggable_keepsOnlyTheHeadOfAVeryLongLink) {
    const std::string head = "https://www.example.test/a/?q=";
    for (std::size_t pad : {0, 1, 2}) {
        SCOPED_TRACE(pad);
        // An escape where the cut falls, shifted by `pad`.
        std::string tail;
        while (tail.size() < 130 * 1024)
            tail += "%41";
        std::string text = head + std::string(pad, 'x') + tail;
        auto link = platform::Url::parse(text);
        ASSERT_TRUE(link);
        auto logged = OutsideLinks::loggable(*link);
        EXPECT_LE(logged.size(), OutsideLinks::loggedLengthLimit + 3);
        EXPECT_EQ(logged.substr(0, head.size()), head);
        EXPECT_EQ(logged.substr(logged.size() - 3), "...");
        auto kept = logged.substr(0, logged.size() - 3);
        EXPECT_EQ(text.substr(0, kept.size()), kept);
        auto lastEscape = kept.rfind('%');
        EXPECT_TRUE(lastEscape == std::string::npos || lastEscape + 3 <= kept.size()) << "no escape cut in half";
    }
}

} // namespace
} // namespace quoravel::test
