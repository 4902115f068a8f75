#include "platform/media/SegmentRelay.h"
#include "platform/net/HttpSession.h"
#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::SegmentRelay;

// What the engine would get for one request of the relay.
struct Reply {
    std::string head;
    std::string body;
};

// Sends `request` to the relay and reads its reply to the end (the relay
// closes every connection), or `limit` bytes of its body, on a thread of
// its own, as the engine does.
class EngineRequest {
public:
    EngineRequest(int port, std::string request, std::size_t limit = SIZE_MAX)
        : thread_([this, port, request = std::move(request), limit] { run(port, request, limit); }) {}
    ~EngineRequest() {
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_.load(); }
    Reply reply() {
        thread_.join();
        return reply_;
    }

private:
    void run(int port, const std::string& request, std::size_t limit) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string all;
            char buffer[16384];
            while (true) {
                const auto split = all.find("\r\n\r\n");
                if (split != std::string::npos && all.size() - split - 4 >= limit)
                    break;
                const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                all.append(buffer, static_cast<std::size_t>(n));
            }
            const auto split = all.find("\r\n\r\n");
            reply_.head = all.substr(0, split);
            if (split != std::string::npos)
                reply_.body = all.substr(split + 4);
        }
        ::close(s);
        done_ = true;
    }

    Reply reply_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::string pathOf(const std::string& address) { return address.substr(address.find('/', 8)); }

std::string bodyOf(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

class SegmentRelayTest : public RealRunLoopFixture {
protected:
    SegmentRelayTest() : origin_(TestCertificates::shared().localhostIdentity()) {
        platform::HttpSessionConfiguration configuration;
        configuration.loopbackCertificateAuthorities = TestCertificates::shared().authorityCertificate();
        configuration.urlCacheUse = platform::UrlCacheUse::None;
        session_ = std::make_unique<platform::HttpSession>(configuration);
        SegmentRelay::Options options;
        options.bufferBytes = 64 * 1024;
        auto relay = SegmentRelay::start(*session_, options);
        EXPECT_TRUE(relay.has_value());
        relay_ = std::move(*relay);
        relay_->setFailureHandler([this](const SegmentRelay::Failure& failure) { failures_.push_back(failure); });
    }

    Reply fetch(const std::string& address, const std::string& range = {}) {
        EngineRequest request(relay_->port(), "GET " + pathOf(address) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                                  (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n");
        EXPECT_TRUE(waitUntil([&] { return request.done(); }));
        return request.reply();
    }

    LoopbackServer origin_;
    std::unique_ptr<platform::HttpSession> session_;
    std::shared_ptr<SegmentRelay> relay_;
    std::vector<SegmentRelay::Failure> failures_;
};

// A server that ignores the range asked for sends the whole file; the
// relay passes on the part asked for and stops the transfer there. Its
// body stalls after 1 MiB until the server stops: a relay that read it
// whole before answering would never answer.
TEST_F(SegmentRelayTest, replyIgnoringRange_isCutToTheRangeAndNotReadWhole) {
    const std::string body = bodyOf(1024 * 1024 + 5000);
    origin_.route("GET", "/whole.ts",
                  LoopbackRoute{.body = body, .ranges = LoopbackRoute::Ranges::Ignore});
    origin_.route("GET", "/stalls.ts",
                  LoopbackRoute{.body = body,
                                .ranges = LoopbackRoute::Ranges::Ignore,
                                .fault = LoopbackRoute::Fault::StallAfter,
                                .faultAfter = 1024 * 1024,
                                .chunked = true});
    struct Case {
        const char* path;
        const char* range;
        std::size_t first;
        std::size_t length;
        const char* contentRange;
    } cases[] = {
        {"/whole.ts", "bytes=1000-1999", 1000, 1000, "bytes 1000-1999/1053576"},
        {"/whole.ts", "bytes=1050000-", 1050000, 3576, "bytes 1050000-1053575/1053576"},
        {"/stalls.ts", "bytes=0-0", 0, 1, "bytes 0-0/*"},
        {"/stalls.ts", "bytes=4096-8191", 4096, 4096, "bytes 4096-8191/*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        const auto reply = fetch(relay_->address(origin_.url(c.path), "segment 0 of the playlist"), c.range);
        EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 206")) << reply.head;
        EXPECT_NE(reply.head.find(std::string("Content-Range: ") + c.contentRange), std::string::npos) << reply.head;
        EXPECT_EQ(reply.body, body.substr(c.first, c.length));
        // The transfer from the server ends with the part.
        EXPECT_TRUE(waitUntil([&] { return session_->runningTaskCount() == 0; }));
    }
    EXPECT_TRUE(failures_.empty());
}

// Only what was handed out for the current item is served; anything else
// is not found, and nothing is fetched for it.
TEST_F(SegmentRelayTest, onlyTheCurrentItemsAddresses_areServed) {
    origin_.route("GET", "/a.ts", LoopbackRoute{.body = "segment bytes"});
    const std::string address = relay_->address(origin_.url("/a.ts"), "segment 0 of the playlist");
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:" + std::to_string(relay_->port()) + "/"));
    EXPECT_TRUE(address.ends_with("/a.ts"));
    EXPECT_EQ(fetch(address).body, "segment bytes");
    const std::string path = pathOf(address);
    const std::string token = path.substr(1, path.find('/', 1) - 1);
    EXPECT_EQ(token.size(), 32u);
    std::string otherToken = token;
    otherToken[0] = otherToken[0] == 'a' ? 'b' : 'a';
    for (const std::string& wrong : std::vector<std::string>{"http://127.0.0.1:1/" + otherToken + "/0/a.ts", "http://127.0.0.1:1/" + token + "/1/a.ts",
          "http://127.0.0.1:1/" + token + "/-1/a.ts", "http://127.0.0.1:1/" + token + "/x/a.ts",
          "http://127.0.0.1:1/" + token, std::string("http://127.0.0.1:1/")}) {
        SCOPED_TRACE(wrong);
        EXPECT_TRUE(fetch(wrong).head.starts_with("HTTP/1.1 404")) << fetch(wrong).head;
    }
    relay_->reset();
    EXPECT_TRUE(fetch(address).head.starts_with("HTTP/1.1 404"));
    EXPECT_EQ(origin_.requestCount(), 1u);
}

// A fetch that fails is answered as a failure and reported naming the
// entry and why; plain HTTP is never asked.
TEST_F(SegmentRelayTest, failedFetch_isReportedNamingTheEntry) {
    LoopbackServer plain;
    plain.route("GET", "/seg.ts", LoopbackRoute{.body = "plain"});
    origin_.route("GET", "/missing.ts", LoopbackRoute{.status = 404, .body = "no"});
    origin_.route("GET", "/to-plain.ts", LoopbackRoute{.status = 302, .headers = {{"Location", plain.url("/seg.ts")}}});
    struct Case {
        std::string url;
        const char* words;
        bool refused;
    } cases[] = {
        {origin_.url("/missing.ts"), "segment 7 of the playlist could not be played (HTTP 404)", false},
        {origin_.url("/to-plain.ts"), "segment 7 of the playlist redirects to plain HTTP", true},
        {plain.url("/seg.ts"), "segment 7 of the playlist is on plain HTTP", true},
        {"file:///etc/passwd", "segment 7 of the playlist is of a protocol the program does not fetch", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        failures_.clear();
        const auto reply = fetch(relay_->address(c.url, "segment 7 of the playlist"));
        EXPECT_FALSE(reply.head.starts_with("HTTP/1.1 2")) << reply.head;
        ASSERT_TRUE(waitUntil([&] { return !failures_.empty(); }));
        EXPECT_NE(failures_.front().description.find(c.words), std::string::npos) << failures_.front().description;
        EXPECT_EQ(failures_.front().refused, c.refused);
    }
    EXPECT_EQ(plain.requestCount(), 0u);
}

} // namespace
} // namespace quoravel::test
