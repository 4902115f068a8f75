#include "platform/media/MpvMediaPlayer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quoravel::platform {
namespace {

// The `no_proxy` the program leaves as it loads, from the environment it
// was started with. FFmpeg reads `http_proxy` and `no_proxy`, lower case
// only, and must reach the segment relay (127.0.0.1) directly; libcurl
// reads `no_proxy`, or `NO_PROXY` when that is unset or empty, and must go
// on reaching directly every host the listener kept from the proxy. The
// program once set `no_proxy=127.0.0.1` over a `NO_PROXY=localhost`, and
// libcurl's requests to localhost went to the proxy.
TEST(MpvNoProxyTest, listSetAsTheProgramLoads_addsTheRelayForFfmpeg_andKeepsWhatLibcurlRead) {
    constexpr const char* proxy = "http://proxy.example:3128";
    struct Case {
        const char* httpProxy;
        const char* noProxy;
        const char* upperCaseNoProxy;
        std::optional<std::string> set; // none: the environment is left as it is
    } cases[] = {
        // No proxy for FFmpeg: nothing to reach around it.
        {nullptr, nullptr, nullptr, std::nullopt},
        {nullptr, nullptr, "localhost", std::nullopt},
        {"", nullptr, "localhost", std::nullopt},
        // Neither list, or both empty.
        {proxy, nullptr, nullptr, "127.0.0.1"},
        {proxy, "", nullptr, "127.0.0.1"},
        {proxy, nullptr, "", "127.0.0.1"},
        {proxy, "", "", "127.0.0.1"},
        // Upper case only (or under an empty lower case, which libcurl
        // passes over): its hosts are kept, the relay added.
        {proxy, nullptr, "localhost", "localhost,127.0.0.1"},
        {proxy, "", "localhost", "localhost,127.0.0.1"},
        {proxy, nullptr, "localhost, .internal.example", "localhost, .internal.example,127.0.0.1"},
        {proxy, nullptr, "127.0.0.10", "127.0.0.10,127.0.0.1"},
        // Upper case covering the relay already: given to FFmpeg as it is,
        // "*" alone still every host to libcurl.
        {proxy, nullptr, "localhost,127.0.0.1", "localhost,127.0.0.1"},
        {proxy, nullptr, "*", "*"},
        {proxy, "", "*", "*"},
        // Lower case set: the list libcurl and FFmpeg read, the upper case
        // unread by either; extended where it does not cover the relay.
        {proxy, "localhost", nullptr, "localhost,127.0.0.1"},
        {proxy, "example.com", "localhost", "example.com,127.0.0.1"},
        {proxy, "127.0.0.10", nullptr, "127.0.0.10,127.0.0.1"},
        {proxy, "127.0.0.1", "localhost", std::nullopt},
        {proxy, "localhost,127.0.0.1", nullptr, std::nullopt},
        {proxy, "*", nullptr, std::nullopt},
        {proxy, "*", "localhost", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("http_proxy=") + (c.httpProxy ? c.httpProxy : "(unset)") +
                     " no_proxy=" + (c.noProxy ? c.noProxy : "(unset)") +
                     " NO_PROXY=" + (c.upperCaseNoProxy ? c.upperCaseNoProxy : "(unset)"));
        auto set = MpvMediaPlayer::noProxyForRelay(c.httpProxy, c.noProxy, c.upperCaseNoProxy);
        EXPECT_EQ(set, c.set);
        // Whatever it sets, FFmpeg goes to the relay directly.
        if (set) {
            EXPECT_TRUE(MpvMediaPlayer::noProxyCovers(*set, "127.0.0.1"));
        }
    }
}

} // namespace
} // namespace quoravel::platform
