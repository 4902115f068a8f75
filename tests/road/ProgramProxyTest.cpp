#include "road/ProgramFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace quoravel::test {
namespace {

// An HTTP proxy on loopback, standing for the listener's, that forwards
// nothing: each request's first line ("CONNECT localhost:27120 HTTP/1.1",
// "GET http://127.0.0.1:41000/... HTTP/1.1") is kept and refused (502).
class ProxyLog {
public:
    ProxyLog() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ProxyLog() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    ProxyLog(const ProxyLog&) = delete;
    ProxyLog& operator=(const ProxyLog&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The requests that reached it, a line each.
    std::string requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string head;
            char buffer[4096];
            // The head, or what came of it in a few seconds.
            for (int rounds = 0; head.find("\r\n") == std::string::npos && head.size() < 16384 && rounds < 100;
                 ++rounds) {
                pollfd reading{client, POLLIN, 0};
                if (::poll(&reading, 1, 50) <= 0)
                    continue;
                ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard lock(mutex_);
                requests_ += head.substr(0, head.find("\r\n")) + "\n";
            }
            const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string requests_;
    std::thread thread_;
};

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
    EXPECT_EQ(sanitizerReports(), "");
}

} // namespace
} // namespace quoravel::test
