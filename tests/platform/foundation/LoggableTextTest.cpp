#include "platform/foundation/LoggableText.h"

#include <gtest/gtest.h>

#include <string>

using namespace quoravel::platform;

namespace {

struct Case {
    const char* text;
    const char* logged;
};

// Every way a link's user-info may be written, and what is left of it.
const Case credentialForms[] = {
    {"https://user:SECRET@host.example/path?q=1", "https://host.example/path?q=1"},
    {"HTTPS://USER:SECRET@HOST.EXAMPLE/", "HTTPS://HOST.EXAMPLE/"},
    {"https://SECRET@host.example/", "https://host.example/"},
    {"https://u:SE=CR:ET@host.example/", "https://host.example/"},
    {"https://u:SE@CRET@host.example/", "https://host.example/"},
    {"https://u:SE%40CRET@host.example/", "https://host.example/"},
    {"https://u:SE&x=CRET@host.example/", "https://host.example/"},
    {"https://u:SECRET@host.example:8443", "https://host.example:8443"},
    {"https://u:SECRET@[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443/x"},
    // One slash, none, three, backslashes, JSON's escaped slashes, no scheme.
    {"https:/u:SECRET@host.example/", "https:/host.example/"},
    {"https:u:SECRET@host.example/", "https:host.example/"},
    {"https:///u:SECRET@host.example/", "https:///host.example/"},
    {"https:\\\\u:SECRET@host.example\\x", "https:\\\\host.example\\x"},
    {"https:\\/\\/u:SECRET@host.example\\/x", "https:\\/\\/host.example\\/x"},
    {"//u:SECRET@host.example/x", "//host.example/x"},
    {"see //SECRET@host.example", "see //host.example"},
    // Opaque forms.
    {"qv:user:SECRET@pages/queue/", "qv:pages/queue/"},
    {"mailto:u:SECRET@example.test?subject=hi", "mailto:example.test?subject=hi"},
    {"mailto:SECRET@example.test", "mailto:example.test"},
    // In a query, with and without "=", and the items after it kept.
    {"https://www.example.test/a/?https://u:SECRET@h.example/", "https://www.example.test/a/?https://h.example/"},
    {"https://www.example.test/a/?u=https://a:SECRET@host/&x=1", "https://www.example.test/a/?u=https://host/&x=1"},
    {"https://www.example.test/a/?next=https://u:SECRET@h.example&b=2",
     "https://www.example.test/a/?next=https://h.example&b=2"},
    {"https://www.example.test/a/?then=qv:u:SECRET@pages/", "https://www.example.test/a/?then=qv:pages/"},
    {"x:https:/SECRET@h.example/", "x:https:/h.example/"},
    // Escaped once (either case), partly, twice, in the authority itself.
    {"https://www.example.test/login/?next=https%3A%2F%2Fu%3ASECRET%40h.example%2Fx%3Fy%3D1",
     "https://www.example.test/login/?next=https://h.example/x?y=1"},
    {"?next=https%3a%2f%2fu%3aSECRET%40h.example", "?next=https://h.example"},
    {"https:%2F%2Fu:SECRET%40h.example/", "https://h.example/"},
    {"https%3A//u:SECRET@h.example/", "https%3A//h.example/"},
    {"https://u%3ASECRET%40h.example/", "https://h.example/"},
    {"https://www.example.test/?next=https%253A%252F%252Fu%253ASECRET%2540h.example%252F",
     "https://www.example.test/?next=https://h.example/"},
    {"?a=%2F%2FSECRET%2540h.example", "?a=//h.example"},
    // Escaped in the path; in a fragment; a link in a link in a link.
    {"https://www.example.test/out/https%3A%2F%2Fu%3ASECRET%40h.example%2F/",
     "https://www.example.test/out/https://h.example//"},
    {"https://www.example.test/a/#next=https://u:SECRET@h.example/", "https://www.example.test/a/#next=https://h.example/"},
    {"https://a.example/?next=https://b.example/?next=https://u:SECRET@c.example/",
     "https://a.example/?next=https://b.example/?next=https://c.example/"},
    {"https://u:SECRET@a.example/?x=https://v:SECRET@b.example", "https://a.example/?x=https://b.example"},
    // Inside texts: two links, a message, JSON.
    {"from https://u:SECRET@a.example/ to //v:SECRET@b.example/x", "from https://a.example/ to //b.example/x"},
    {"web page not loaded: fetch of https://u:SECRET@h.example/ failed (timeout)",
     "web page not loaded: fetch of https://h.example/ failed (timeout)"},
    {R"({"url":"https://u:SECRET@h.example","mail":"someone@example.test"})",
     R"({"url":"https://h.example","mail":"someone@example.test"})"},
    {"<https://u:SECRET@h.example>, someone@example.test", "<https://h.example>, someone@example.test"},
    // A word glued by a colon to a mailbox or a host with an "@" may be the
    // user name of "user:pass@host", a link without a scheme: it goes too,
    // unless it is a scheme written that way ("mailto:", "https:", "qv:").
    {"Mail:someone@example.test", "example.test"},
    {"SECRET:pass@host.example/x", "host.example/x"},
    {"SECRET:SE:CRET@host.example:8443/x?y=1", "host.example:8443/x?y=1"},
    {"login as SECRET:SECRET@host.example/x now", "login as host.example/x now"},
    {"next=SECRET.name:SECRET@host.example&b=2", "next=host.example&b=2"},
    {"SECRET%3ASECRET%40host.example%2Fx", "host.example/x"},
    {"MAILTO:SECRET@example.test", "MAILTO:example.test"},
};

// Texts that hold no user-info of a link: left exactly as they are.
const char* const ordinaryTexts[] = {
    "",
    "write to someone@example.test or other@example.test",
    "Error: could not reach someone@example.test",
    "https://www.example.test/a@b/",
    "https://www.example.test/a/?mail=someone%40example.test",
    "https://www.example.test:8443/x?y=1#z",
    "qv:pages/queue/?x=1",
    "Seek To: 95",
    "Page View: /dj-one/night-set/",
    "ratio 3:2@5, 10:30@home",
    "C++ is fun: a@b",
    "100% sure, 50%off, %zz %4 %",
    "caf%C3%A9 %0A%00 stay escaped",
    "https://[::1]:8443/",
    "Received 'show_menu' bridge call with unknown type: x@y",
    "Note: someone@example.test, at 10:30@home",
    "user:name without a host, a:b",
};

TEST(LoggableTextTest, everyFormOfUserInfo_isDropped_theRestKept) {
    for (const auto& c : credentialForms) {
        SCOPED_TRACE(c.text);
        const std::string logged = loggableText(c.text);
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(logged.find("SECRET"), std::string::npos);
        EXPECT_LE(logged.size(), std::string(c.text).size());
        EXPECT_EQ(loggableText(logged), logged) << "cleaning twice changes nothing";
    }
}

TEST(LoggableTextTest, ordinaryText_staysAsItIs) {
    for (const char* text : ordinaryTexts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(loggableText(text), text);
    }
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ':' || c == '/' || c == '@' || c == '%') {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

TEST(LoggableTextTest, escapesAreUnwrappedUpToTheBound_andNoDepthHangsOrGrowsTheText) {
    std::string link = "https://u:SECRET@h.example/";
    for (int depth = 1; depth <= loggableTextEscapeDepth; ++depth) {
        link = escaped(link);
        SCOPED_TRACE(depth);
        const std::string text = "?next=" + link + "&b=2";
        const std::string logged = loggableText(text);
        EXPECT_EQ(logged, "?next=https://h.example/&b=2");
    }
    // Far deeper than the bound: the text is still looked at, and comes
    // back no longer than it was.
    std::string deep = "https://u:SECRET@h.example/";
    for (int depth = 0; depth < 40; ++depth)
        deep = escaped(deep);
    EXPECT_LE(loggableText(deep).size(), deep.size());
}

TEST(LoggableTextTest, longText_everyLinkInItIsCleaned_andItsOrdinaryPartsKept) {
    const std::string filler = "The quick listener wrote to someone@example.test at 10:30. ";
    const std::string forms[] = {"https://u:SECRET@a.example/x", "//SECRET@b.example",
                                 "https%3A%2F%2Fu%3ASECRET%40c.example", "?https:/u:SE=C:R@ET@d.example/"};
    std::string text;
    std::size_t links = 0;
    while (text.size() < 200000) {
        text += filler;
        text += forms[links++ % std::size(forms)];
        text += ' ';
    }
    const std::string logged = loggableText(text);
    EXPECT_EQ(logged.find("SECRET"), std::string::npos);
    EXPECT_EQ(logged.find("R@ET"), std::string::npos);
    EXPECT_LE(logged.size(), text.size());
    std::size_t kept = 0;
    for (auto at = logged.find(filler); at != std::string::npos; at = logged.find(filler, at + 1))
        ++kept;
    EXPECT_EQ(kept, links);

    // Texts built to make a scan go back and forth: each is looked at once.
    for (const std::string unit : {"a:", "//", "@", "a:/", "%25", "x:y@"}) {
        std::string hostile;
        while (hostile.size() < 200000)
            hostile += unit;
        EXPECT_LE(loggableText(hostile).size(), hostile.size()) << unit;
    }
}

TEST(LoggableTextTest, json_everyTextAndKeyIsCleaned_otherValuesKept) {
    const nlohmann::json record = {
        {"url", "https://u:SECRET@h.example/"},
        {"https://SECRET@k.example/", 1},
        {"nested", {{"list", {"//u:SECRET@x.example", 2, true, nullptr}}, {"mail", "someone@example.test"}}},
        {"count", 3},
    };
    const nlohmann::json expected = {
        {"url", "https://h.example/"},
        {"https://k.example/", 1},
        {"nested", {{"list", {"//x.example", 2, true, nullptr}}, {"mail", "someone@example.test"}}},
        {"count", 3},
    };
    EXPECT_EQ(loggableJson(record), expected);
}

} // namespace
