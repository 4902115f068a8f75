#include "road/ProgramFixture.h"
#include "road/ProxyLog.h"

namespace quoravel::test {
namespace {

class ProgramProxyTest : public ProgramFixture {};

// A listener behind a proxy keeps their loopback hosts from it, in upper
// case (`NO_PROXY=localhost`, as many desktops set it), with no lower-case
// `no_proxy`. The program's own requests (libcurl's: the service's API on
// 127.0.0.1, its app-internal and web host `localhost`) and the audio
// engine's (FFmpeg's, which reads lower case only: the segment relay on
// 127.0.0.1) all go there directly, none through the proxy, and the
// setwave plays. The program once set `no_proxy=127.0.0.1` for the relay,
// which libcurl reads before `NO_PROXY`: its requests to `localhost` went
// to the proxy.
TEST_F(ProgramProxyTest, proxyWithLoopbackKeptFromItInUpperCase_noRequestToLoopbackReachesIt) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    ProxyLog proxy;
    ASSERT_GT(proxy.port(), 0);
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    setServiceQueue(json::array({json::array({"11", {{"p_ref", "behind_a_proxy"}}})}), 0);
    if (HasFatalFailure())
        return;
    pid_t pid = startProgram({}, {"http_proxy=" + proxy.url(), "https_proxy=" + proxy.url(), "HTTP_PROXY=" + proxy.url(),
                                  "HTTPS_PROXY=" + proxy.url(), "NO_PROXY=localhost", "no_proxy", "all_proxy",
                                  "ALL_PROXY"});
    ASSERT_GT(pid, 0);
    if (!waitUntilActive(pid))
        return;
    constexpr std::int64_t playedEnough = 3'000'000;
    const std::int64_t position = playFor(playedEnough);
    bool asked = ::kill(pid, SIGTERM) == 0;
    auto status = waitForEnd(pid);
    EXPECT_EQ(proxy.requests(), "") << "requests that went through the proxy";
    EXPECT_GE(position, playedEnough) << "the setwave did not play" << "\nwhat the programs said:\n"
                                      << programOutput();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(status.has_value()) << "the program ended";
    EXPECT_EQ(*status, 0) << sanitizerReports();
}

} // namespace
} // namespace quoravel::test
