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

} // namespace
} // namespace quoravel::test
