#include "platform/media/SegmentRelay.h"
#include "platform/net/HttpSession.h"
#include "support/ConnectionChurn.h"
#include "support/LoopbackServer.h"
#include "support/ProcessAsUser.h"
#include "support/RunLoopFixture.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

// The sanitizers' allocators keep their own count of what is allocated.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::SegmentRelay;

// What the engine would get for one request of the relay.
struct Reply {
    std::string head;
    std::string body;
};

// `receiveBuffer`, when given, is fixed before the connection is made, so
// the kernel holds no more than that for a peer that stops reading.
int connectTo(int port, int receiveBuffer = 0) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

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
        const int s = connectTo(port);
        if (s >= 0 && ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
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
        if (s >= 0)
            ::close(s);
        done_ = true;
    }

    Reply reply_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A connection to the relay that the test steps itself, never blocking:
// it sends what it is given and reads what has come when asked.
class Peer {
public:
    explicit Peer(int port, int receiveBuffer = 0) : fd_(connectTo(port, receiveBuffer)) {
        EXPECT_GE(fd_, 0) << std::strerror(errno);
    }
    ~Peer() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // False once the relay has closed the connection.
    bool send(std::string_view bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
    }
    // Reads what has arrived; true once the relay has ended the connection
    // (an orderly close or a reset).
    bool readToEnd() {
        if (ended_)
            return true;
        char buffer[65536];
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received_ += static_cast<std::size_t>(n);
                if (head_.size() < 16384)
                    head_.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 16384)));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            ended_ = true;
            return true;
        }
    }
    // Whether the relay has ended it by now: only a close makes an idle
    // connection readable.
    bool ended() {
        pollfd fd{fd_, POLLIN | POLLRDHUP, 0};
        return ended_ || (::poll(&fd, 1, 0) > 0 && readToEnd());
    }
    std::size_t received() const { return received_; }
    // The reply's first bytes.
    const std::string& start() const { return head_; }

private:
    const int fd_;
    std::size_t received_ = 0;
    std::string head_;
    bool ended_ = false;
};

// A connection that sends a request head a byte every `interval` and never
// finishes it, until the relay closes it.
class Slowloris {
public:
    Slowloris(int port, std::string head, std::chrono::milliseconds interval)
        : peer_(port), thread_([this, head = std::move(head), interval] {
              for (std::size_t i = 0; !stop_.load() && peer_.send(head.substr(i % head.size(), 1)); ++i) {
                  std::unique_lock lock(mutex_);
                  wake_.wait_for(lock, interval, [this] { return stop_.load(); });
              }
          }) {}
    ~Slowloris() {
        stop_ = true;
        wake_.notify_all();
        thread_.join();
    }
    Peer& peer() { return peer_; }

private:
    Peer peer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

std::string pathOf(const std::string& address) { return address.substr(address.find('/', 8)); }

std::string request(const std::string& address, const std::string& range = {}) {
    return "GET " + pathOf(address) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
}

std::string bodyOf(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

// The process's threads: all of them, or those of one name (a thread takes
// its maker's name, so any thread the relay's made would count too).
std::size_t threadCount(std::string_view name = {}) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        count += name.empty() || comm == name;
    }
    return count;
}

std::size_t openFileCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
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
        options.retryDelay = 50ms;
        relay_ = makeRelay(options);
    }

    std::shared_ptr<SegmentRelay> makeRelay(SegmentRelay::Options options) {
        auto relay = SegmentRelay::start(*session_, options);
        EXPECT_TRUE(relay.has_value());
        (*relay)->setReportHandler([this](const SegmentRelay::Report& report) { reports_.push_back(report); });
        return std::move(*relay);
    }

    // A relay whose waiting connections stay for the whole test, however
    // long a busy machine takes.
    std::shared_ptr<SegmentRelay> makePatientRelay() {
        SegmentRelay::Options options;
        options.bufferBytes = 64 * 1024;
        options.requestTimeout = 600s;
        return makeRelay(options);
    }

    Reply fetch(const std::string& address, const std::string& range = {}, SegmentRelay* relay = nullptr) {
        EngineRequest engine((relay ? relay : relay_.get())->port(), request(address, range));
        EXPECT_TRUE(waitUntil([&] { return engine.done(); }));
        return engine.reply();
    }

    std::vector<SegmentRelay::Report> failures() const {
        std::vector<SegmentRelay::Report> failed;
        for (const auto& report : reports_)
            if (report.failed)
                failed.push_back(report);
        return failed;
    }

    // Lets the fetches end and what they posted arrive.
    void settle() {
        EXPECT_TRUE(waitUntil([&] { return session_->runningTaskCount() == 0; }));
        loop().runUntil([] { return false; }, 100ms);
    }

    LoopbackServer origin_;
    std::unique_ptr<platform::HttpSession> session_;
    std::shared_ptr<SegmentRelay> relay_;
    std::vector<SegmentRelay::Report> reports_;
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
    EXPECT_TRUE(failures().empty());
}

// Only what was handed out for the current item is served; anything else
// is not found, and nothing is fetched for it.
TEST_F(SegmentRelayTest, onlyTheCurrentItemsAddresses_areServed) {
    origin_.route("GET", "/a.ts", LoopbackRoute{.body = "segment bytes"});
    const std::string address = relay_->address(origin_.url("/a.ts"), "segment 0 of the playlist");
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:" + std::to_string(relay_->port()) + "/"));
    EXPECT_TRUE(address.ends_with("/0/s.ts")) << address;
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
        reports_.clear();
        const auto reply = fetch(relay_->address(c.url, "segment 7 of the playlist"));
        EXPECT_FALSE(reply.head.starts_with("HTTP/1.1 2")) << reply.head;
        ASSERT_TRUE(waitUntil([&] { return !failures().empty(); }));
        EXPECT_NE(failures().front().description.find(c.words), std::string::npos) << failures().front().description;
        EXPECT_EQ(failures().front().refused, c.refused);
    }
    EXPECT_EQ(plain.requestCount(), 0u);
}

// ---- Connections that never send a whole request ----

// The heads such connections send: none at all, one left unfinished (of a
// current address), and one a byte at a time.
struct Stragglers {
    Stragglers(int port, const std::string& address, std::size_t each, std::chrono::milliseconds interval) {
        for (std::size_t i = 0; i < each; ++i) {
            idle.push_back(std::make_unique<Peer>(port));
            halfSent.push_back(std::make_unique<Peer>(port));
            halfSent.back()->send(request(address).substr(0, 40));
            // Never ended: the head's last line break is left off.
            const std::string head = request(address);
            slow.push_back(std::make_unique<Slowloris>(port, head.substr(0, head.size() - 2) + "X-Padding: ", interval));
        }
    }
    std::vector<Peer*> all() {
        std::vector<Peer*> peers;
        for (auto& peer : idle)
            peers.push_back(peer.get());
        for (auto& peer : halfSent)
            peers.push_back(peer.get());
        for (auto& slowloris : slow)
            peers.push_back(&slowloris->peer());
        return peers;
    }
    std::vector<std::unique_ptr<Peer>> idle;
    std::vector<std::unique_ptr<Peer>> halfSent;
    std::vector<std::unique_ptr<Slowloris>> slow;
};

// Fifty idle, half-sent and slowloris connections from another local
// process take no place of the engine's: its requests are served while
// every one of them stays open, waiting out its time.
TEST_F(SegmentRelayTest, connectionsThatNeverFinishARequest_neverKeepTheEngineOut) {
    const std::string body = bodyOf(200 * 1024);
    origin_.route("GET", "/seg.ts", LoopbackRoute{.body = body});
    auto relay = makePatientRelay();
    const std::string address = relay->address(origin_.url("/seg.ts"), "segment 0 of the playlist");
    Stragglers stragglers(relay->port(), address, 17, 100ms);
    ASSERT_TRUE(waitUntil([&] { return relay->connectionCount() == 51; }));
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const auto reply = fetch(address, i % 2 ? "bytes=1000-" : "", relay.get());
        EXPECT_TRUE(reply.head.starts_with(i % 2 ? "HTTP/1.1 206" : "HTTP/1.1 200")) << reply.head;
        EXPECT_EQ(reply.body, body.substr(i % 2 ? 1000 : 0));
    }
    // Several of the engine's at once, up to its places.
    std::vector<std::unique_ptr<EngineRequest>> together;
    for (int i = 0; i < 8; ++i)
        together.push_back(std::make_unique<EngineRequest>(relay->port(), request(address)));
    for (auto& engine : together) {
        ASSERT_TRUE(waitUntil([&] { return engine->done(); }));
        EXPECT_EQ(engine->reply().body, body);
    }
    for (auto* peer : stragglers.all())
        EXPECT_FALSE(peer->ended());
    EXPECT_EQ(relay->requestCount(), 20u);
    EXPECT_TRUE(failures().empty());
}

// Each has `requestTimeout` from its accept to send its whole head,
// however it trickles in; then it is closed.
TEST_F(SegmentRelayTest, connectionsThatNeverFinishARequest_areClosedAtTheRequestTimeout) {
    SegmentRelay::Options options;
    options.requestTimeout = 1s;
    auto relay = makeRelay(options);
    const std::string address = relay->address(origin_.url("/seg.ts"), "segment 0 of the playlist");
    const auto opened = std::chrono::steady_clock::now();
    Stragglers stragglers(relay->port(), address, 3, 100ms);
    std::vector<std::optional<std::chrono::steady_clock::time_point>> closedAt(stragglers.all().size());
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto peers = stragglers.all();
            for (std::size_t i = 0; i < peers.size(); ++i)
                if (!closedAt[i] && peers[i]->ended())
                    closedAt[i] = std::chrono::steady_clock::now();
            return std::all_of(closedAt.begin(), closedAt.end(), [](const auto& at) { return at.has_value(); });
        },
        15s));
    for (std::size_t i = 0; i < closedAt.size(); ++i)
        EXPECT_GE(*closedAt[i] - opened, options.requestTimeout) << "connection " << i << " closed early";
    EXPECT_TRUE(waitUntil([&] { return relay->connectionCount() == 0; }));
    EXPECT_EQ(relay->requestCount(), 0u);
    EXPECT_EQ(origin_.requestCount(), 0u);
}

// Past `maxWaitingConnections` the connection that has waited longest
// makes room, of those that have sent nothing before any that has sent
// part of a head; the engine's request still gets through.
TEST_F(SegmentRelayTest, pastTheWaitingConnectionsAllowed_theLongestWaitingIsClosed) {
    origin_.route("GET", "/seg.ts", LoopbackRoute{.body = "segment bytes"});
    SegmentRelay::Options options;
    options.maxWaitingConnections = 4;
    options.requestTimeout = 600s;
    auto relay = makeRelay(options);
    const std::string address = relay->address(origin_.url("/seg.ts"), "segment 0 of the playlist");
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 6; ++i) {
        peers.push_back(std::make_unique<Peer>(relay->port()));
        // In order: the relay takes each in before the next comes.
        ASSERT_TRUE(waitUntil([&] { return relay->connectionCount() == std::min<std::size_t>(i + 1, 4); }));
    }
    EXPECT_TRUE(waitUntil([&] { return peers[0]->ended() && peers[1]->ended(); }));
    for (int i = 2; i < 6; ++i)
        EXPECT_FALSE(peers[i]->ended()) << i;
    // The longest waiting says something: the next longest makes room.
    peers[2]->send(request(address).substr(0, 10));
    peers.push_back(std::make_unique<Peer>(relay->port()));
    EXPECT_TRUE(waitUntil([&] { return peers[3]->ended(); }));
    for (int i : {2, 4, 5, 6})
        EXPECT_FALSE(peers[i]->ended()) << i;
    // A silent one goes before any that has said something, however long
    // those have waited and however new it is.
    for (int i : {4, 5})
        peers[i]->send(request(address).substr(0, 10));
    peers.push_back(std::make_unique<Peer>(relay->port()));
    EXPECT_TRUE(waitUntil([&] { return peers[6]->ended(); }));
    for (int i : {2, 4, 5, 7})
        EXPECT_FALSE(peers[i]->ended()) << i;
    // Every one waiting has said something: the longest waiting goes.
    peers[7]->send(request(address).substr(0, 10));
    peers.push_back(std::make_unique<Peer>(relay->port()));
    peers[8]->send(request(address).substr(0, 10));
    EXPECT_TRUE(waitUntil([&] { return peers[2]->ended(); }));
    for (int i : {4, 5, 7, 8})
        EXPECT_FALSE(peers[i]->ended()) << i;
    EXPECT_EQ(fetch(address, {}, relay.get()).body, "segment bytes");
}

// Another local process opens connections as fast as it can, says nothing
// on them and keeps its newest 200 open, so the waiting list is full and
// overflows all the time: every request the engine sends is served all the
// same. A request accepted behind a queue of such connections was closed
// as the longest waiting, its head unread.
TEST_F(SegmentRelayTest, aChurnOfSilentConnections_neverKeepsOutARequest) {
    const std::string body = bodyOf(64 * 1024);
    origin_.route("GET", "/seg.ts", LoopbackRoute{.body = body});
    auto relay = makePatientRelay();
    const std::string address = relay->address(origin_.url("/seg.ts"), "segment 0 of the playlist");
    ConnectionChurn churn(relay->port(), 200);
    ASSERT_TRUE(waitUntil([&] { return churn.opened() > 4 * SegmentRelay::Options{}.maxWaitingConnections; }));
    constexpr std::size_t Requests = 20;
    for (std::size_t i = 0; i < Requests; ++i) {
        SCOPED_TRACE(i);
        const auto reply = fetch(address, i % 2 ? "bytes=1000-" : "", relay.get());
        EXPECT_TRUE(reply.head.starts_with(i % 2 ? "HTTP/1.1 206" : "HTTP/1.1 200")) << reply.head;
        EXPECT_TRUE(reply.body == body.substr(i % 2 ? 1000 : 0)) << reply.body.size() << " bytes";
    }
    churn.stop();
    EXPECT_EQ(relay->requestCount(), Requests);
    EXPECT_TRUE(failures().empty());
}

// Requests that named a current address take the places; one past them
// is told to come back. Anything else is answered and closed at once.
TEST_F(SegmentRelayTest, requestsPastThePlaces_get503_andOtherRequestsAnAnswer) {
    LoopbackServer stalled(TestCertificates::shared().localhostIdentity());
    stalled.route("GET", "/held.ts", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
    SegmentRelay::Options options;
    options.maxConnections = 2;
    auto relay = makeRelay(options);
    const std::string held = relay->address(stalled.url("/held.ts"), "segment 0 of the playlist");
    std::vector<std::unique_ptr<Peer>> holding;
    for (int i = 0; i < 2; ++i) {
        holding.push_back(std::make_unique<Peer>(relay->port()));
        holding.back()->send(request(held));
    }
    ASSERT_TRUE(waitUntil([&] { return stalled.requestCount() == 2; }));
    const std::string token = pathOf(held).substr(1, 32);
    struct Case {
        std::string request;
        const char* answer;
    } cases[] = {
        {request(held), "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"},
        {"GET /" + token + "/1/s.ts HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
        {"POST " + pathOf(held) + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 "},
        {"HEAD " + pathOf(held) + " HTTP/1.1\r\n\r\n", "HTTP/1.1 405 "},
        {"nonsense\r\n\r\n", "HTTP/1.1 405 "},
        // A head past 16 KB is no request: closed unanswered.
        {"GET " + pathOf(held) + " HTTP/1.1\r\nX: " + std::string(17 * 1024, 'x') + "\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        EngineRequest engine(relay->port(), c.request);
        ASSERT_TRUE(waitUntil([&] { return engine.done(); }));
        const auto reply = engine.reply();
        EXPECT_TRUE((reply.head + "\r\n").starts_with(c.answer)) << reply.head;
        EXPECT_TRUE(reply.body.empty());
    }
    EXPECT_EQ(relay->requestCount(), 3u);
    EXPECT_EQ(stalled.requestCount(), 2u);
    for (auto& peer : holding)
        EXPECT_FALSE(peer->ended());
}

// ---- reset and destruction ----

// With connections in every state, whatever their peers do: waiting for a
// head, mid-body with the peer not reading, a fetch whose origin never
// answers. Every peer sees its connection end at once, nothing waits on
// any of them, and one thread served them all.
TEST_F(SegmentRelayTest, resetAndDestruction_endEveryConnectionAtOnce) {
    relay_.reset();
    const auto threadsBefore = threadCount();
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destruction" : "reset");
        {
            LoopbackServer origin(TestCertificates::shared().localhostIdentity());
            // More than the kernel holds for the peer and the relay.
            origin.route("GET", "/large.ts", LoopbackRoute{.body = bodyOf(16 * 1024 * 1024)});
            origin.route("GET", "/stalled.ts", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
            auto relay = makePatientRelay();
            const std::string large = relay->address(origin.url("/large.ts"), "segment 0 of the playlist");
            const std::string stalled = relay->address(origin.url("/stalled.ts"), "segment 1 of the playlist");

            Peer waiting(relay->port());
            Peer halfSent(relay->port());
            halfSent.send(request(large).substr(0, 30));
            Peer notReading(relay->port(), 64 * 1024);
            notReading.send(request(large));
            Peer fetching(relay->port());
            fetching.send(request(stalled));
            // The body has begun; the peer reads no more, and what is on its
            // way backs up to the fetch.
            ASSERT_TRUE(waitUntil([&] {
                notReading.readToEnd();
                return notReading.received() > 1000 && origin.requestCount() == 2;
            }));
            loop().runUntil([] { return false; }, 300ms);
            EXPECT_TRUE(notReading.start().starts_with("HTTP/1.1 200")) << notReading.start().substr(0, 100);
            EXPECT_EQ(relay->connectionCount(), 4u);
            EXPECT_EQ(threadCount("segment-relay"), 1u);

            const auto before = std::chrono::steady_clock::now();
            if (destroy)
                relay.reset();
            else
                relay->reset();
            EXPECT_LT(std::chrono::steady_clock::now() - before, scaledDeadline(2s));
            for (auto* peer : {&waiting, &halfSent, &notReading, &fetching})
                EXPECT_TRUE(waitUntil([&] { return peer->readToEnd(); }, 5s));
            if (!destroy) {
                EXPECT_TRUE(waitUntil([&] { return relay->connectionCount() == 0; }));
            }
            // Both fetches were cancelled.
            EXPECT_TRUE(waitUntil([&] { return session_->runningTaskCount() == 0; }));
        }
        EXPECT_EQ(threadCount("segment-relay"), 0u);
        EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; })) << threadCount() << " threads";
    }
    EXPECT_TRUE(failures().empty());
}

// However many items and connections come and go, no thread and no file
// descriptor is left behind.
TEST_F(SegmentRelayTest, manyItemsAndConnections_leaveNothingBehind) {
    relay_.reset();
    const auto threadsBefore = threadCount();
    const auto filesBefore = openFileCount();
    for (int round = 0; round < 10; ++round) {
        SegmentRelay::Options options;
        options.maxWaitingConnections = 8;
        auto relay = makeRelay(options);
        std::vector<std::unique_ptr<Peer>> peers;
        for (int item = 0; item < 5; ++item) {
            const std::string address = relay->address("https://127.0.0.1:1/seg.ts", "segment 0 of the playlist");
            for (int i = 0; i < 12; ++i)
                peers.push_back(std::make_unique<Peer>(relay->port()));
            EXPECT_TRUE(fetch("http://127.0.0.1:1/0/0/s.ts", {}, relay.get()).head.starts_with("HTTP/1.1 404"));
            relay->reset();
        }
        relay.reset();
        for (auto& peer : peers)
            EXPECT_TRUE(waitUntil([&] { return peer->readToEnd(); }));
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(openFileCount(), filesBefore);
}

// ---- What becomes of a fetch ----

// Transient failures are asked once more before they count, a body that
// broke off is asked once more for the rest, and the engine sees one
// continuous body or a cut one; a range past the end is the asker's
// mistake and no failure of the entry's.
TEST_F(SegmentRelayTest, fetchOutcomes_areAnsweredAndReportedAsTheyCount) {
    const std::string body = bodyOf(300 * 1024);
    // Each request of a path is answered by the next of its routes (the
    // last one again after them).
    const auto script = [&](const std::string& path, std::vector<LoopbackRoute> answers) {
        origin_.route("GET", path, [answers, asked = std::make_shared<std::atomic<std::size_t>>(0)](const RecordedRequest&) {
            return answers[std::min(asked->fetch_add(1), answers.size() - 1)];
        });
    };
    const LoopbackRoute whole{.body = body};
    const LoopbackRoute wholeIgnoringRanges{.body = body, .ranges = LoopbackRoute::Ranges::Ignore};
    const LoopbackRoute breaks{.body = body, .fault = LoopbackRoute::Fault::ResetMidBody, .faultAfter = 100 * 1024};
    const LoopbackRoute endsShort{.body = body, .fault = LoopbackRoute::Fault::TruncatedBody, .faultAfter = 90 * 1024};
    const LoopbackRoute unavailable{.status = 503, .body = "busy"};
    const LoopbackRoute unanswered{.fault = LoopbackRoute::Fault::CloseUnanswered};
    script("/missing.ts", {LoopbackRoute{.status = 404, .body = "no"}});
    script("/busy-once.ts", {unavailable, whole});
    script("/busy.ts", {unavailable});
    script("/breaks-once.ts", {breaks, whole});
    script("/breaks-once-in-range.ts", {breaks, whole});
    script("/ends-short-once.ts", {endsShort, wholeIgnoringRanges});
    script("/breaks.ts", {breaks});
    script("/breaks-then-rest-unanswered-once.ts", {breaks, unanswered, whole});
    script("/breaks-then-rest-busy-once.ts", {breaks, unavailable, whole});
    script("/breaks-then-rest-unanswered.ts", {breaks, unanswered});
    origin_.route("GET", "/range-past-end.ts", [&](const RecordedRequest& asked) {
        if (asked.header("Range") == "bytes=99999999-")
            return LoopbackRoute{.status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(body.size())}}};
        return whole;
    });

    enum class Body { Whole, Part, Cut, None };
    struct Case {
        std::string name;
        std::string url;
        std::string range;
        const char* status;
        Body body;
        std::size_t asked;
        // The reports, in order: "ok", or the failure's words.
        std::vector<std::string> reports;
        bool broken = false;
    };
    const Case cases[] = {
        {"404", origin_.url("/missing.ts"), "", "404", Body::None, 1, {"could not be played (HTTP 404)"}},
        {"503 once, then whole", origin_.url("/busy-once.ts"), "", "200", Body::Whole, 2, {"ok"}},
        {"503 twice", origin_.url("/busy.ts"), "", "503", Body::None, 2, {"could not be played (HTTP 503)"}},
        {"refused twice", "https://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/seg.ts", "", "502",
         Body::None, 0, {"could not be played ("}},
        {"broken once, then the rest", origin_.url("/breaks-once.ts"), "", "200", Body::Whole, 2, {"ok"}},
        {"broken once in a range, then the rest", origin_.url("/breaks-once-in-range.ts"), "bytes=1000-250000", "206",
         Body::Part, 2, {"ok"}},
        {"ended short once, then all of it again", origin_.url("/ends-short-once.ts"), "", "200", Body::Whole, 2,
         {"ok"}},
        {"broken twice", origin_.url("/breaks.ts"), "", "200", Body::Cut, 2, {"ok", "stopped arriving ("}, true},
        // The request for the rest fails as any request may, before its
        // reply: it is asked once more.
        {"broken once, the rest unanswered once", origin_.url("/breaks-then-rest-unanswered-once.ts"), "", "200",
         Body::Whole, 3, {"ok"}},
        {"broken once, the rest answered 503 once", origin_.url("/breaks-then-rest-busy-once.ts"), "", "200",
         Body::Whole, 3, {"ok"}},
        {"broken once, the rest unanswered twice", origin_.url("/breaks-then-rest-unanswered.ts"), "", "200",
         Body::Cut, 3, {"ok", "stopped arriving ("}, true},
        // The engine's first ask of the entry: the bytes the playlist gives
        // it are not there.
        {"a range past the end", origin_.url("/range-past-end.ts"), "bytes=99999999-", "416", Body::None, 1,
         {"could not be played (HTTP 416"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_->reset();
        reports_.clear();
        const auto askedBefore = origin_.requestCount();
        const auto reply = fetch(relay_->address(c.url, "segment 3 of the playlist"), c.range);
        settle();
        EXPECT_TRUE(reply.head.starts_with(std::string("HTTP/1.1 ") + c.status)) << reply.head;
        switch (c.body) {
        case Body::Whole:
            EXPECT_TRUE(reply.body == body) << reply.body.size() << " bytes";
            break;
        case Body::Part:
            EXPECT_TRUE(reply.body == body.substr(1000, 249001)) << reply.body.size() << " bytes";
            break;
        case Body::Cut:
            EXPECT_LT(reply.body.size(), body.size());
            EXPECT_TRUE(body.starts_with(reply.body));
            break;
        case Body::None:
            EXPECT_TRUE(reply.body.empty());
            break;
        }
        if (c.asked > 0) {
            EXPECT_EQ(origin_.requestCount() - askedBefore, c.asked);
        }
        ASSERT_EQ(reports_.size(), c.reports.size());
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            const auto& report = reports_[i];
            EXPECT_EQ(report.index, 0u);
            EXPECT_EQ(report.entry, "segment 3 of the playlist");
            EXPECT_EQ(report.failed, c.reports[i] != "ok");
            if (report.failed) {
                EXPECT_TRUE(report.description.starts_with("segment 3 of the playlist " + c.reports[i]))
                    << report.description;
                EXPECT_EQ(report.broken, c.broken);
                EXPECT_FALSE(report.refused);
            }
        }
    }
    // The rest of a body was asked from the byte reached, to the end the
    // engine asked for.
    const auto ranges = [&](const std::string& path) {
        std::vector<std::string> asked;
        for (const auto& request : origin_.requests())
            if (request.path == path)
                asked.push_back(request.header("Range").value_or("none"));
        return asked;
    };
    const auto rest = ranges("/breaks-once.ts");
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], "none");
    EXPECT_TRUE(std::regex_match(rest[1], std::regex("bytes=[1-9][0-9]*-"))) << rest[1];
    const auto part = ranges("/breaks-once-in-range.ts");
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ(part[0], "bytes=1000-250000");
    EXPECT_TRUE(std::regex_match(part[1], std::regex("bytes=[1-9][0-9]{3,}-250000"))) << part[1];
    EXPECT_NE(part[1], part[0]);
    // Asked again, the rest is the same bytes of the same file.
    const auto again = ranges("/breaks-then-rest-unanswered-once.ts");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_TRUE(std::regex_match(again[1], std::regex("bytes=[1-9][0-9]*-"))) << again[1];
    EXPECT_EQ(again[2], again[1]);
}

// The origin holds none of the bytes asked for (416, or a whole file that
// ends before the range). On the engine's first ask of an entry, that is
// where the playlist puts it: the entry is missing, as with a 404, where the
// engine would take the 416 for the segment's end and skip it. An ask past
// the end of an entry already read, or of one the playlist gives no bytes,
// is answered 416 and fails nothing.
TEST_F(SegmentRelayTest, rangePastTheEnd_failsTheEntryOnlyOnItsFirstAsk) {
    const std::string body = bodyOf(1000);
    const auto pastTheEnd = [body](const RecordedRequest& asked) {
        const auto range = asked.header("Range").value_or("");
        if (range.starts_with("bytes=") && std::atoll(range.c_str() + 6) >= static_cast<long long>(body.size()))
            return LoopbackRoute{.status = 416, .headers = {{"Content-Range", "bytes */1000"}}};
        return LoopbackRoute{.body = body};
    };
    origin_.route("GET", "/file.ts", pastTheEnd);
    origin_.route("GET", "/no-ranges.ts", LoopbackRoute{.body = body, .ranges = LoopbackRoute::Ranges::Ignore});
    struct Ask {
        const char* range;
        const char* status;
        bool fails;
    };
    struct Case {
        const char* name;
        const char* path;
        bool empty;
        std::vector<Ask> asks;
    } cases[] = {
        {"read, then asked past its end", "/file.ts", false, {{"", "200", false}, {"bytes=1000-", "416", false}}},
        {"first asked past its end", "/file.ts", false, {{"bytes=5000-5999", "416", true}}},
        {"first asked past the end of a whole file", "/no-ranges.ts", false, {{"bytes=5000-5999", "416", true}}},
        {"given no bytes by the playlist", "/file.ts", true, {{"bytes=5000-", "416", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_->reset();
        reports_.clear();
        const auto address = relay_->address(origin_.url(c.path), "segment 3 of the playlist", c.empty);
        bool failed = false;
        for (const auto& ask : c.asks) {
            SCOPED_TRACE(ask.range);
            const auto reply = fetch(address, ask.range);
            settle();
            EXPECT_TRUE(reply.head.starts_with(std::string("HTTP/1.1 ") + ask.status)) << reply.head;
            const bool failedNow = std::any_of(reports_.begin(), reports_.end(), [](const auto& r) { return r.failed; });
            EXPECT_EQ(failedNow && !failed, ask.fails);
            failed = failedNow;
        }
        for (const auto& report : reports_)
            if (report.failed) {
                EXPECT_TRUE(report.description.starts_with("segment 3 of the playlist could not be played (HTTP 416"))
                    << report.description;
            }
    }
}

// A segment key is 16 bytes; a reply of fewer is no key (the engine would
// decrypt with what it had, and the segments under it would pass for
// silence). It fails the key, said before the engine's reply ends, whether
// the reply gave its length or came chunked; a media entry as short is as
// good as any.
TEST_F(SegmentRelayTest, keyOfFewerThanSixteenBytes_failsTheKey) {
    const std::string key = "0123456789abcdef";
    origin_.route("GET", "/key.bin", LoopbackRoute{.body = key});
    origin_.route("GET", "/short.bin", LoopbackRoute{.body = key.substr(0, 8)});
    origin_.route("GET", "/short-chunked.bin", LoopbackRoute{.body = key.substr(0, 8), .chunked = true});
    using Holds = SegmentRelay::Holds;
    struct Case {
        const char* path;
        Holds holds;
        bool fails;
    } cases[] = {
        {"/key.bin", Holds::Key, false},
        {"/short.bin", Holds::Key, true},
        {"/short-chunked.bin", Holds::Key, true},
        {"/short.bin", Holds::Media, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.holds == Holds::Key ? " as a key" : " as media"));
        relay_->reset();
        reports_.clear();
        const auto reply = fetch(relay_->address(origin_.url(c.path), "a key of the playlist", false, c.holds), "");
        settle();
        const bool failed = std::any_of(reports_.begin(), reports_.end(), [](const auto& r) { return r.failed; });
        EXPECT_EQ(failed, c.fails);
        if (failed) {
            EXPECT_EQ(reports_.back().description,
                      "a key of the playlist could not be played (fewer than a key's 16 bytes came)");
            // Never a whole reply the engine could take for the key.
            EXPECT_FALSE(reply.head.starts_with("HTTP/1.1 200") && reply.body == key.substr(0, 8) &&
                         reply.head.find("chunked") == std::string::npos);
        } else {
            EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200")) << reply.head;
        }
    }
}

// The rest of a body that broke off is taken only from the same file: it
// is asked "If-Range" the first reply's strong ETag, else its
// Last-Modified, and must start at the byte asked, of the same total, with
// the same validators where the reply gives them. Anything else (above all
// the whole file again, changed, which is what an origin answers to an
// If-Range that no longer holds) cuts the engine's reply where it broke,
// rather than splicing another file onto it.
TEST_F(SegmentRelayTest, restOfABrokenBody_isTakenOnlyFromTheSameFile) {
    const std::string first = bodyOf(300 * 1024);
    const std::string changed(first.rbegin(), first.rend());
    const std::string grown = changed + bodyOf(1000);
    constexpr std::size_t BrokenAt = 100 * 1024;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const Fields tagged{{"ETag", "\"v1\""}};
    const Fields retagged{{"ETag", "\"v2\""}};
    const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
    const Fields dated{{"Last-Modified", date}};
    const Fields redated{{"Last-Modified", "Thu, 22 Oct 2015 07:28:00 GMT"}};
    // How the origin answers the request for the rest.
    enum class Rest {
        // 206 from the byte asked when If-Range holds (or is absent),
        // else the whole file with 200, as HTTP has it.
        Range,
        // 206 from the byte asked, If-Range or not.
        RangeRegardless,
        // The whole file with 200: the origin does no ranges.
        Whole,
    };
    struct Case {
        const char* name;
        Fields firstFields;
        // The file when the rest is asked: its body and validators.
        std::string restBody;
        Fields restFields;
        Rest rest;
        // What the rest is to be asked If-Range, if anything.
        std::optional<std::string> ifRange;
        bool resumed;
        // How far from the byte asked the origin's part starts.
        std::int64_t startShift = 0;
    };
    const Case cases[] = {
        {"same file, strong ETag", tagged, first, tagged, Rest::Range, "\"v1\"", true},
        {"same file, Last-Modified", dated, first, dated, Rest::Range, date, true},
        {"same file, weak ETag and Last-Modified", {{"ETag", "W/\"v1\""}, dated[0]}, first,
         {{"ETag", "W/\"v1\""}, dated[0]}, Rest::Range, date, true},
        {"same file, no validator", {}, first, {}, Rest::Range, std::nullopt, true},
        {"same file, ranges ignored, same ETag", tagged, first, tagged, Rest::Whole, "\"v1\"", true},
        {"same file, ranges ignored, no validator", {}, first, {}, Rest::Whole, std::nullopt, true},
        {"ETag changed", tagged, changed, retagged, Rest::Range, "\"v1\"", false},
        {"ETag changed, If-Range ignored", tagged, changed, retagged, Rest::RangeRegardless, "\"v1\"", false},
        {"Last-Modified changed", dated, changed, redated, Rest::Range, date, false},
        {"Last-Modified changed, If-Range ignored", dated, changed, redated, Rest::RangeRegardless, date, false},
        {"ETag changed, ranges ignored", tagged, changed, retagged, Rest::Whole, "\"v1\"", false},
        {"total changed", {}, grown, {}, Rest::RangeRegardless, std::nullopt, false},
        {"total changed, ranges ignored", {}, grown, {}, Rest::Whole, std::nullopt, false},
        {"part starts elsewhere", {}, first, {}, Rest::RangeRegardless, std::nullopt, false, -100},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::string path = "/file" + std::to_string(n) + ".ts";
        // Copies: a request the origin takes late must find them.
        origin_.route("GET", path, [c, first, asked = std::make_shared<std::atomic<int>>(0)](const RecordedRequest& request) {
            if (++*asked == 1)
                return LoopbackRoute{.headers = c.firstFields,
                                     .body = first,
                                     .fault = LoopbackRoute::Fault::ResetMidBody,
                                     .faultAfter = BrokenAt};
            const std::string& body = c.restBody;
            LoopbackRoute whole{.headers = c.restFields, .body = body, .ranges = LoopbackRoute::Ranges::Ignore};
            const auto ifRange = request.header("If-Range");
            bool holds = !ifRange;
            for (const auto& [name, value] : c.restFields)
                holds = holds || (ifRange == value && (name == "Last-Modified" || !value.starts_with("W/")));
            if (c.rest == Rest::Whole || (c.rest == Rest::Range && !holds))
                return whole;
            const std::string range = request.header("Range").value_or("");
            const std::size_t from = std::stoul(range.substr(6)) + c.startShift;
            LoopbackRoute part = whole;
            part.status = 206;
            part.body = body.substr(from);
            part.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                           std::to_string(body.size() - 1) + "/" +
                                                           std::to_string(body.size()));
            return part;
        });
        relay_->reset();
        reports_.clear();
        const auto reply = fetch(relay_->address(origin_.url(path), "segment 3 of the playlist"));
        settle();
        EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200")) << reply.head;
        if (c.resumed) {
            EXPECT_TRUE(reply.body == first) << reply.body.size() << " bytes";
            EXPECT_EQ(reports_.size(), 1u);
            for (const auto& report : reports_)
                EXPECT_FALSE(report.failed) << report.description;
        } else {
            // Cut where it broke: nothing of the other file.
            EXPECT_LT(reply.body.size(), first.size());
            EXPECT_TRUE(first.starts_with(reply.body)) << "spliced";
            EXPECT_EQ(reports_.size(), 2u);
            if (reports_.size() == 2) {
                EXPECT_TRUE(reports_[1].failed);
                EXPECT_TRUE(reports_[1].broken);
                EXPECT_TRUE(reports_[1].description.starts_with("segment 3 of the playlist stopped arriving ("))
                    << reports_[1].description;
            }
        }
        const auto asked = origin_.requests();
        std::vector<RecordedRequest> ofPath;
        std::copy_if(asked.begin(), asked.end(), std::back_inserter(ofPath),
                     [&](const RecordedRequest& request) { return request.path == path; });
        ASSERT_EQ(ofPath.size(), 2u);
        EXPECT_FALSE(ofPath[0].hasHeader("If-Range"));
        EXPECT_TRUE(std::regex_match(ofPath[1].header("Range").value_or(""), std::regex("bytes=[1-9][0-9]*-")))
            << ofPath[1].header("Range").value_or("none");
        EXPECT_EQ(ofPath[1].header("If-Range"), c.ifRange);
    }
}

// The engine leaving mid-body ends the fetch, and is no failure.
TEST_F(SegmentRelayTest, engineLeavingMidBody_cancelsTheFetch) {
    origin_.route("GET", "/stalls.ts",
                  LoopbackRoute{.body = bodyOf(2 * 1024 * 1024),
                                .fault = LoopbackRoute::Fault::StallAfter,
                                .faultAfter = 1024 * 1024});
    const std::string address = relay_->address(origin_.url("/stalls.ts"), "segment 0 of the playlist");
    EngineRequest engine(relay_->port(), request(address), 100);
    ASSERT_TRUE(waitUntil([&] { return engine.done(); }));
    EXPECT_GE(engine.reply().body.size(), 100u);
    EXPECT_TRUE(waitUntil([&] { return session_->runningTaskCount() == 0 && relay_->connectionCount() == 0; }));
    settle();
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_FALSE(reports_[0].failed);
}

// Nothing of an earlier set is reported after a reset: not a fetch under
// way whose origin fails later, not one waiting to be asked again.
TEST_F(SegmentRelayTest, reset_dropsEveryReportOfTheEarlierSet) {
    SegmentRelay::Options options;
    options.retryDelay = 300ms;
    auto relay = makeRelay(options);
    origin_.route("GET", "/fails-later.ts", LoopbackRoute{.status = 404, .delay = 300ms});
    origin_.route("GET", "/busy.ts", LoopbackRoute{.status = 503});
    for (const char* path : {"/fails-later.ts", "/busy.ts"}) {
        SCOPED_TRACE(path);
        const auto askedBefore = origin_.requestCount();
        Peer engine(relay->port());
        engine.send(request(relay->address(origin_.url(path), "segment 0 of the playlist")));
        // Under way, or (its 503 in) waiting to be asked again.
        ASSERT_TRUE(waitUntil([&] {
            return origin_.requestCount() == askedBefore + 1 &&
                   (std::string_view(path) != "/busy.ts" || session_->runningTaskCount() == 0);
        }));
        relay->reset();
        EXPECT_TRUE(waitUntil([&] { return engine.readToEnd(); }));
        loop().runUntil([] { return false; }, 800ms);
        EXPECT_TRUE(reports_.empty());
        EXPECT_EQ(origin_.requestCount(), askedBefore + 1) << "asked again after the reset";
    }
}

// ---- Addresses ----

// Whatever its name, an entry gets a short clean address that keeps only
// its extension (the engine judges a segment by it), and is served.
TEST_F(SegmentRelayTest, everyEntryName_getsAnAddressKeepingItsExtension_andIsServed) {
    struct Case {
        std::string route; // as the origin sees the path, decoded
        std::string url;   // as the playlist gives it
        std::string ending;
    };
    const std::string longName = std::string(300, 'n') + ".ts";
    const Case cases[] = {
        {"/seg~0.ts", origin_.url("/seg~0.ts"), "/s.ts"},
        {"/seg 0.ts", origin_.url("/seg%200.ts"), "/s.ts"},
        {"/" + longName, origin_.url("/" + longName), "/s.ts"},
        {"/seg0.ts", origin_.url("/seg0.ts?sig=a.b&x=~"), "/s.ts"},
        {"/SEG0.TS", origin_.url("/SEG0.TS"), "/s.TS"},
        {"/\xC3\xA9t\xC3\xA9.aac", origin_.url("/%C3%A9t%C3%A9.aac"), "/s.aac"},
        {"/init.mp4", origin_.url("/init.mp4"), "/s.mp4"},
        {"/key", origin_.url("/key"), "/s"},
        {"/seg0.ts%3Fa", origin_.url("/seg0.ts%253Fa"), "/s"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.url);
        origin_.route("GET", c.route, LoopbackRoute{.body = "bytes of " + c.route});
        const std::string address = relay_->address(c.url, "entry " + std::to_string(i));
        EXPECT_TRUE(std::regex_match(address, std::regex("http://127\\.0\\.0\\.1:" + std::to_string(relay_->port()) +
                                                         "/[0-9a-f]{32}/" + std::to_string(i) + "/s(\\.[A-Za-z0-9]+)?")))
            << address;
        EXPECT_TRUE(address.ends_with("/" + std::to_string(i) + c.ending)) << address;
        const auto reply = fetch(address);
        EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200")) << reply.head;
        EXPECT_EQ(reply.body, "bytes of " + c.route);
    }
    EXPECT_TRUE(failures().empty());
}

// The engine's words lose every relay address: an entry of the current set
// is named, anything else of the relay's is "the segment relay".
TEST_F(SegmentRelayTest, withoutAddresses_namesCurrentEntriesAndHidesTheRest) {
    const std::string earlier = relay_->address("https://cdn.test/a.ts", "segment 0 of the playlist");
    relay_->reset();
    const std::string key = relay_->address("https://cdn.test/key", "a key of the playlist");
    const std::string segment = relay_->address("https://cdn.test/b.ts?sig=1", "segment 5 of the playlist");
    // Entries of any size are kept whole, and those after them too.
    const std::string hugeName = "segment 6 " + std::string(3 * 1024 * 1024, 'x');
    const std::string huge = relay_->address("https://cdn.test/c.ts", hugeName);
    const std::string after = relay_->address("https://cdn.test/d.ts", "segment 7 of the playlist");
    EXPECT_EQ(relay_->withoutAddresses(huge), hugeName);
    EXPECT_EQ(relay_->withoutAddresses(after), "segment 7 of the playlist");
    const std::string port = std::to_string(relay_->port());
    const std::string token = pathOf(segment).substr(1, 32);
    const std::string other = std::to_string(relay_->port() == 1 ? 2 : 1);
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Opening '" + segment + "' for reading", "Opening 'segment 5 of the playlist' for reading"},
        {"Failed to open " + key + ", HTTP error 404", "Failed to open a key of the playlist, HTTP error 404"},
        {"\"" + earlier + "\" and " + segment, "\"the segment relay\" and segment 5 of the playlist"},
        {"http://127.0.0.1:" + port + "/" + token + "/9/s.ts (no such entry)", "the segment relay (no such entry)"},
        {"tcp://127.0.0.1:" + port + ": Connection refused", "the segment relay: Connection refused"},
        {"http://127.0.0.1:" + port + "/anything/else?x=1 end", "the segment relay end"},
        {"http://127.0.0.1:" + other + "/x and https://cdn.test/b.ts stay", "http://127.0.0.1:" + other +
                                                                                "/x and https://cdn.test/b.ts stay"},
        {"no address", "no address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relay_->withoutAddresses(c.text), c.expected);
}

// ---- Memory ----

// What the process's allocator holds for the program now.
std::optional<std::size_t> allocatedBytes() {
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return std::nullopt;
#else
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void handOutAMillion(SegmentRelay& relay) {
    std::string url;
    std::string name;
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        const std::string number = std::to_string(i);
        url.assign("https://cdn.example.test/shows/2024/episode-17/hls/segment")
            .append(number)
            .append(".ts?expires=1700000000&signature=0123456789abcdef");
        name.assign("segment ").append(number).append(" of the playlist");
        relay.address(url, name);
    }
}

// A million entries handed out and then reset leave nothing allocated.
TEST_F(SegmentRelayTest, aMillionAddresses_thenReset_leaveNothingAllocated) {
    const auto before = allocatedBytes();
    if (!before)
        GTEST_SKIP() << "this build's allocator gives no count of what it holds";
    handOutAMillion(*relay_);
    const auto held = *allocatedBytes();
    EXPECT_GT(held, *before + 50'000'000) << "the entries were not all kept";
    relay_->reset();
    const auto after = *allocatedBytes();
    EXPECT_LT(after, *before + 2'000'000) << "still allocated: " << (after - *before) << " bytes";
}

// ... and the process's memory is given back to the system.
TEST_F(SegmentRelayTest, aMillionAddresses_thenReset_giveTheMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in quarantine, so the resident size means nothing";
#endif
    const auto before = residentBytes();
    handOutAMillion(*relay_);
    EXPECT_GT(residentBytes(), before + 50'000'000) << "the entries were not all kept";
    relay_->reset();
    // Given back on a thread of its own.
    EXPECT_TRUE(waitUntil([&] { return residentBytes() < before + 4'000'000; }, std::chrono::seconds(10)))
        << "still resident: " << (residentBytes() - before) << " bytes";
}

// ---- Connections from other local users ----

using User = ProcessAsUser::User;

// What a flooding child process tells the test.
struct FloodCount {
    std::atomic<std::size_t> opened{0};
    std::atomic<bool> stop{false};
};

// What a local process can do to the relay's port, from a child process
// of `user`: open connections as fast as it can, send `bytes` of a request
// on each (none: silent ones), and close the oldest with a reset once
// `kept` are open; for two minutes at most, or until stopped.
class ChildFlood {
public:
    ChildFlood(User user, int port, std::size_t kept, std::size_t bytes)
        : ring_(kept + 1), process_(user, [this, port, kept, bytes, ring = ring_.data()] {
              return run(port, kept, bytes, ring);
          }) {}
    std::size_t opened() const { return count_->opened.load(); }
    // Closes every connection it holds, and ends.
    void stop() { count_->stop = true; }
    ProcessAsUser& process() { return process_; }

private:
    // In the child: system calls only.
    int run(int port, std::size_t kept, std::size_t bytes, int* ring) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        static constexpr char head[] = "GET / HTTP/1.1\r\n";
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        std::size_t first = 0, held = 0;
        const auto closeOldest = [&] {
            const linger abort{1, 0};
            ::setsockopt(ring[first], SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(ring[first]);
            first = (first + 1) % (kept + 1);
            --held;
        };
        for (std::size_t turn = 0; !count_->stop.load(std::memory_order_relaxed); ++turn) {
            timespec now{};
            if (turn % 256 == 0 && ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 && now.tv_sec - start.tv_sec > 120)
                break;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return 2;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
                ::close(fd);
                continue;
            }
            if (bytes > 0)
                (void)!::send(fd, head, std::min(bytes, sizeof head - 1), MSG_NOSIGNAL | MSG_DONTWAIT);
            ring[(first + held) % (kept + 1)] = fd;
            ++held;
            count_->opened.fetch_add(1, std::memory_order_relaxed);
            if (held > kept)
                closeOldest();
        }
        while (held > 0)
            closeOldest();
        return 0;
    }

    std::vector<int> ring_;
    ProcessAsUser::Shared<FloodCount> count_;
    ProcessAsUser process_;
};

class SegmentRelayUsersTest : public SegmentRelayTest {
protected:
    void SetUp() override {
        if (const auto why = ProcessAsUser::unavailable(User::Nobody); !why.empty())
            GTEST_SKIP() << why;
    }

    // A request of ours, written `delay` after its connect, as the engine's
    // thread did on a loaded machine: its reply's head, and how many bytes
    // came. `during` is checked at every step of the wait.
    std::pair<std::string, std::size_t> lateRequest(SegmentRelay& relay, const std::string& head,
                                                    std::chrono::milliseconds delay,
                                                    const std::function<void()>& during) {
        Peer peer(relay.port());
        std::this_thread::sleep_for(delay);
        peer.send(head);
        EXPECT_TRUE(waitUntil([&] {
            during();
            return peer.readToEnd();
        }));
        const std::string& start = peer.start();
        const auto end = start.find("\r\n\r\n");
        return {start.substr(0, end), end == std::string::npos ? 0 : peer.received() - end - 4};
    }
};

// Another user's process gets nothing: each of its connections is closed
// unread, however it reaches the relay and whatever it sends, a whole
// request of a current address too, and none takes a waiting place. Fewer
// of them than the waiting places were all left open to wait out their
// time.
TEST_F(SegmentRelayUsersTest, anotherUsersConnections_areClosedUnread) {
    origin_.route("GET", "/seg.ts", LoopbackRoute{.body = "segment bytes"});
    auto relay = makePatientRelay();
    const std::string whole = request(relay->address(origin_.url("/seg.ts"), "segment 0 of the playlist"));
    const std::string part = whole.substr(0, 20);
    // Three ways to reach 127.0.0.1, each sending nothing, part of a head
    // and a whole one.
    constexpr int Connections = 9;
    struct Outcome {
        std::atomic<int> connected{0};
        std::atomic<bool> ended[Connections] = {};
        std::atomic<std::size_t> received[Connections] = {};
        std::atomic<bool> done{false};
    };
    ProcessAsUser::Shared<Outcome> outcome;
    ProcessAsUser child(User::Nobody, [&outcome, &whole, &part, port = relay->port()] {
        pollfd fds[Connections];
        for (int i = 0; i < Connections; ++i) {
            const bool mapped = i / 3 == 2;
            const int s = ::socket(mapped ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int made = -1;
            if (mapped) {
                sockaddr_in6 to{};
                to.sin6_family = AF_INET6;
                to.sin6_port = htons(static_cast<std::uint16_t>(port));
                to.sin6_addr.s6_addr[10] = to.sin6_addr.s6_addr[11] = 0xff;
                to.sin6_addr.s6_addr[12] = 127;
                to.sin6_addr.s6_addr[15] = 1;
                made = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
            } else {
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
                if (i / 3 == 1 && ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
                    return 3;
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(static_cast<std::uint16_t>(port));
                made = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            if (made != 0)
                return 4;
            if (i % 3 == 1)
                (void)!::send(s, part.data(), part.size(), MSG_NOSIGNAL);
            if (i % 3 == 2)
                (void)!::send(s, whole.data(), whole.size(), MSG_NOSIGNAL);
            fds[i] = {s, POLLIN | POLLRDHUP, 0};
        }
        outcome->connected = 1;
        // Each is read until the relay ends it; a minute at most.
        for (int waited = 0; waited < 600;) {
            bool open = false;
            for (int i = 0; i < Connections; ++i)
                open = open || !outcome->ended[i].load();
            if (!open)
                break;
            if (::poll(fds, Connections, 100) == 0) {
                ++waited;
                continue;
            }
            for (int i = 0; i < Connections; ++i) {
                if (outcome->ended[i].load() || !(fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    outcome->received[i] += static_cast<std::size_t>(n);
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    outcome->ended[i] = true;
                    fds[i].fd = -1;
                }
            }
        }
        outcome->done = true;
        return 0;
    });
    ASSERT_TRUE(waitUntil([&] { return outcome->connected.load() != 0 || child.ended(); }))
        << "the child's exit status " << child.exitStatus();
    std::size_t mostHeld = 0;
    ASSERT_TRUE(waitUntil([&] {
        mostHeld = std::max(mostHeld, relay->connectionCount());
        return outcome->done.load() || child.ended();
    }));
    EXPECT_EQ(mostHeld, 0u) << "the relay held some of them";
    for (int i = 0; i < Connections; ++i) {
        SCOPED_TRACE("connection " + std::to_string(i));
        EXPECT_TRUE(outcome->ended[i].load());
        EXPECT_EQ(outcome->received[i].load(), 0u);
    }
    settle();
    EXPECT_EQ(relay->requestCount(), 0u);
    EXPECT_EQ(origin_.requestCount(), 0u);
    // The relay's own user is served as before.
    EXPECT_EQ(fetch(relay->address(origin_.url("/seg.ts"), "segment 1 of the playlist"), {}, relay.get()).body,
              "segment bytes");
}

// Another user's process floods the relay: silent connections churned, or
// thousands held that each sent a byte. A request of the program's own
// process is served however long after its connect it is written; the
// engine's connection was closed to make room when it wrote its request
// some tens of milliseconds late, in most tries. None of the flood's
// connections waits.
TEST_F(SegmentRelayUsersTest, anotherUsersFlood_neverKeepsOutALateRequest) {
    const std::string body = bodyOf(64 * 1024);
    origin_.route("GET", "/seg.ts", LoopbackRoute{.body = body});
    struct Case {
        const char* flood;
        std::size_t kept;
        std::size_t bytes;
    } cases[] = {
        {"200 silent ones churned", 200, 0},
        {"2000 held that each sent a byte", 2000, 1},
    };
    const std::chrono::milliseconds delays[] = {50ms, 50ms, 50ms, 50ms, 50ms, 50ms, 50ms, 50ms, 50ms, 50ms,
                                                200ms, 200ms, 500ms, 2500ms};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flood);
        auto relay = makePatientRelay();
        const std::string address = relay->address(origin_.url("/seg.ts"), "segment 0 of the playlist");
        ChildFlood flood(User::Nobody, relay->port(), c.kept, c.bytes);
        ASSERT_TRUE(waitUntil([&] { return flood.opened() > 4 * c.kept || flood.process().ended(); }))
            << "the flood's exit status " << flood.process().exitStatus();
        std::size_t mostHeld = 0;
        const auto countHeld = [&] { mostHeld = std::max(mostHeld, relay->connectionCount()); };
        const std::size_t before = flood.opened();
        for (std::size_t i = 0; i < std::size(delays); ++i) {
            SCOPED_TRACE("request " + std::to_string(i) + ", written " + std::to_string(delays[i].count()) +
                         " ms after its connect");
            const auto [head, bodyBytes] = lateRequest(*relay, request(address), delays[i], countHeld);
            EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
            EXPECT_EQ(bodyBytes, body.size());
        }
        EXPECT_GT(flood.opened(), before) << "the flood stopped before the requests";
        // Ours, one at a time, and for a moment one of the flood's that it
        // had reset before the kernel was asked whose it was: the flood
        // never nears the waiting places.
        EXPECT_LT(mostHeld, SegmentRelay::Options{}.maxWaitingConnections) << "the flood's connections waited";
        flood.stop();
        EXPECT_TRUE(waitUntil([&] { return flood.process().ended(); }));
        EXPECT_EQ(flood.process().exitStatus(), 0);
        EXPECT_EQ(relay->requestCount(), std::size(delays));
    }
    EXPECT_TRUE(failures().empty());
}

// A flood from a process of the program's own user still goes by the
// waiting rules, as it did: its connections are held, up to four times the
// waiting places while they are new; a request written at once is served;
// and one of ours that stays silent is closed to make room, its request
// time still far off. So such a process can still push out the engine's
// connection when the engine is slow to write its request; it could end
// the program anyway.
TEST_F(SegmentRelayTest, ownUsersFlood_stillGoesByTheWaitingRules) {
    const std::string body = bodyOf(64 * 1024);
    origin_.route("GET", "/seg.ts", LoopbackRoute{.body = body});
    auto relay = makePatientRelay();
    const std::string address = relay->address(origin_.url("/seg.ts"), "segment 0 of the playlist");
    ChildFlood flood(User::Same, relay->port(), 200, 0);
    const std::size_t places = SegmentRelay::Options{}.maxWaitingConnections;
    ASSERT_TRUE(waitUntil([&] { return relay->connectionCount() > places || flood.process().ended(); }))
        << "the flood's exit status " << flood.process().exitStatus();
    Peer silent(relay->port());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto reply = fetch(address, {}, relay.get());
        EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200")) << reply.head;
        EXPECT_TRUE(reply.body == body) << reply.body.size() << " bytes";
    }
    std::size_t mostHeld = 0;
    EXPECT_TRUE(waitUntil([&] {
        mostHeld = std::max(mostHeld, relay->connectionCount());
        return silent.ended();
    }));
    // And one just accepted, before room is made.
    EXPECT_LE(mostHeld, 4 * places + 1);
    flood.stop();
    EXPECT_TRUE(waitUntil([&] { return flood.process().ended(); }));
    EXPECT_EQ(flood.process().exitStatus(), 0);
    EXPECT_EQ(relay->requestCount(), 4u);
}

// ---- Empty replies, huge ranges, a rest with nothing to tell its file by ----

// A chunked body's bytes, its framing taken off; none when the framing is
// broken or unfinished.
std::optional<std::string> unchunked(std::string_view framed) {
    std::string body;
    while (true) {
        const auto line = framed.find("\r\n");
        if (line == std::string_view::npos)
            return std::nullopt;
        const std::size_t size = std::stoul(std::string(framed.substr(0, line)), nullptr, 16);
        framed.remove_prefix(line + 2);
        if (size == 0)
            return body;
        if (framed.size() < size + 2)
            return std::nullopt;
        body.append(framed.substr(0, size));
        framed.remove_prefix(size + 2);
    }
}

// A reply with nothing in it, where the engine asked for bytes, is nothing
// to play whatever range was asked: the entry fails as a missing one does
// (before the engine's reply begins when the head tells, else by cutting
// it). Where the engine asked for none (a byte range of length 0), or the
// playlist gives the entry none, an empty reply is all of it.
TEST_F(SegmentRelayTest, emptyReply_failsTheEntry_unlessNoBytesWereAsked) {
    origin_.route("GET", "/empty.ts", LoopbackRoute{.body = ""});
    origin_.route("GET", "/empty-chunked.ts", LoopbackRoute{.body = "", .chunked = true});
    origin_.route("GET", "/no-content.ts", LoopbackRoute{.status = 204});
    struct Case {
        const char* name;
        const char* path;
        const char* range;
        // The playlist gives the entry no bytes.
        bool empty;
        const char* status;
        // The reports, in order: "ok", or the failure's words.
        std::vector<std::string> reports;
    } cases[] = {
        {"200, whole entry asked", "/empty.ts", "", false, "502", {"could not be played (its reply was empty)"}},
        {"200, from its start", "/empty.ts", "bytes=0-", false, "502", {"could not be played (its reply was empty)"}},
        {"200, a byte range asked", "/empty.ts", "bytes=0-99", false, "502",
         {"could not be played (its reply was empty)"}},
        {"200 chunked", "/empty-chunked.ts", "", false, "200", {"ok", "could not be played (its reply was empty)"}},
        {"204", "/no-content.ts", "", false, "502", {"could not be played (its reply was empty)"}},
        {"a byte range of length 0 asked", "/empty.ts", "bytes=100-99", false, "200", {"ok"}},
        {"an entry the playlist gives no bytes", "/empty.ts", "", true, "200", {"ok"}},
        {"chunked, an entry the playlist gives no bytes", "/empty-chunked.ts", "", true, "200", {"ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_->reset();
        reports_.clear();
        const auto reply =
            fetch(relay_->address(origin_.url(c.path), "segment 3 of the playlist", c.empty), c.range);
        settle();
        EXPECT_TRUE(reply.head.starts_with(std::string("HTTP/1.1 ") + c.status)) << reply.head;
        EXPECT_EQ(unchunked(reply.body).value_or(reply.body), "");
        ASSERT_EQ(reports_.size(), c.reports.size());
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            EXPECT_EQ(reports_[i].failed, c.reports[i] != "ok");
            if (reports_[i].failed) {
                EXPECT_EQ(reports_[i].description, "segment 3 of the playlist " + c.reports[i]);
                EXPECT_FALSE(reports_[i].broken);
                EXPECT_FALSE(reports_[i].refused);
            }
        }
    }
}

// Offsets up to the end of the 64-bit range are passed on as asked; a first
// byte past it is past the end of any file (416, nothing asked); an origin's
// reply whose range runs to the end of the range is cut where its offsets
// end, never wrapped round.
TEST_F(SegmentRelayTest, hugeRanges_arePassedOnAsAsked_andNeverWrap) {
    const std::string body = bodyOf(1000);
    origin_.route("GET", "/file.ts", LoopbackRoute{.body = body});
    // Seven bytes at the end of the range, the field naming ten.
    origin_.route("GET", "/far-with-length.ts",
                  LoopbackRoute{.status = 206,
                                .headers = {{"Content-Range", "bytes 9223372036854775800-9223372036854775809/*"}},
                                .body = "0123456789"});
    // Of no length the relay can take (it is in a coding), running to the
    // last offset there is, and ending short of it.
    origin_.route("GET", "/far-coded.ts",
                  LoopbackRoute{.status = 206,
                                .headers = {{"Content-Range", "bytes 9223372036854775800-9223372036854775807/*"},
                                            {"Content-Encoding", "identity"}},
                                .body = "01234"});
    struct Case {
        const char* name;
        const char* path;
        const char* range;
        const char* status;
        // What the origin was asked; none: nothing.
        std::optional<std::string> asked;
        std::string body;
        std::vector<std::string> reports;
    } cases[] = {
        {"a range at the end of the range", "/file.ts", "bytes=9223372036854775707-9223372036854775806", "416",
         "bytes=9223372036854775707-9223372036854775806", "", {"could not be played (HTTP 416"}},
        {"a first byte past the range", "/file.ts", "bytes=99999999999999999999-", "416", std::nullopt, "", {}},
        {"a last byte past the range", "/file.ts", "bytes=0-99999999999999999999", "206", "bytes=0-", body, {"ok"}},
        {"a reply running past the end, with a length", "/far-with-length.ts", "bytes=9223372036854775800-", "206",
         "bytes=9223372036854775800-", "0123456", {"ok"}},
        {"a reply running to the end, of no length", "/far-coded.ts", "bytes=9223372036854775800-", "206",
         "bytes=9223372036854775800-", "01234", {"ok", "stopped arriving ("}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay_->reset();
        reports_.clear();
        const auto askedBefore = origin_.requestCount();
        const auto reply = fetch(relay_->address(origin_.url(c.path), "segment 3 of the playlist"), c.range);
        settle();
        EXPECT_TRUE(reply.head.starts_with(std::string("HTTP/1.1 ") + c.status)) << reply.head;
        const bool chunked = reply.head.find("Transfer-Encoding: chunked") != std::string::npos;
        if (chunked) {
            // Cut without its end, or whole.
            EXPECT_NE(reply.body.find(c.body), std::string::npos) << reply.body;
        } else {
            EXPECT_EQ(reply.body, c.body);
        }
        EXPECT_EQ(origin_.requestCount() - askedBefore, c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(origin_.lastRequest(c.path)->header("Range"), c.asked);
        }
        ASSERT_EQ(reports_.size(), c.reports.size());
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            EXPECT_EQ(reports_[i].failed, c.reports[i] != "ok");
            if (reports_[i].failed) {
                EXPECT_TRUE(reports_[i].description.starts_with("segment 3 of the playlist " + c.reports[i]))
                    << reports_[i].description;
            }
        }
    }
}

// A body that broke off whose first reply gave neither the file's size
// (chunked) nor a validator to ask by: nothing tells the rest of this file
// from another file's bytes, so the rest is never asked for; the engine's
// reply is cut where it broke, and the entry counts as broken. With a
// validator the rest is asked and joined, as ever.
TEST_F(SegmentRelayTest, restOfAChunkedBody_isAskedOnlyWithAValidator) {
    const std::string first = bodyOf(300 * 1024);
    const std::string other(first.rbegin(), first.rend());
    constexpr std::size_t BrokenAt = 100 * 1024;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Fields fields;
        bool resumed;
    } cases[] = {
        {"no validator", {}, false},
        {"a weak ETag alone", {{"ETag", "W/\"v1\""}}, false},
        {"a strong ETag", {{"ETag", "\"v1\""}}, true},
        {"Last-Modified", {{"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}}, true},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::string path = "/chunked" + std::to_string(n) + ".ts";
        // The first reply breaks off; asked again without a validator, the
        // origin (which does no ranges) sends the file it has now.
        const auto asked = std::make_shared<std::atomic<int>>(0);
        origin_.route("GET", path, [c, first, other, asked](const RecordedRequest& request) {
            if (++*asked == 1)
                return LoopbackRoute{.headers = c.fields,
                                     .body = first,
                                     .fault = LoopbackRoute::Fault::ResetMidBody,
                                     .faultAfter = BrokenAt,
                                     .chunked = true};
            if (!request.header("If-Range"))
                return LoopbackRoute{.body = other, .ranges = LoopbackRoute::Ranges::Ignore, .chunked = true};
            const std::size_t from = std::stoul(request.header("Range").value_or("bytes=0-").substr(6));
            LoopbackRoute part{.status = 206, .headers = c.fields, .body = first.substr(from)};
            part.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                           std::to_string(first.size() - 1) + "/" +
                                                           std::to_string(first.size()));
            return part;
        });
        relay_->reset();
        reports_.clear();
        const auto askedBefore = origin_.requestCount();
        const auto reply = fetch(relay_->address(origin_.url(path), "segment 3 of the playlist"));
        settle();
        EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200")) << reply.head;
        const auto whole = unchunked(reply.body);
        if (c.resumed) {
            EXPECT_TRUE(whole == first) << reply.body.size() << " bytes";
            EXPECT_EQ(origin_.requestCount() - askedBefore, 2u);
            ASSERT_EQ(reports_.size(), 1u);
            EXPECT_FALSE(reports_[0].failed) << reports_[0].description;
            continue;
        }
        // Cut where it broke: unfinished, and nothing of the other file.
        EXPECT_FALSE(whole.has_value());
        EXPECT_EQ(reply.body.find(other.substr(0, 64)), std::string::npos) << "spliced";
        EXPECT_EQ(origin_.requestCount() - askedBefore, 1u);
        ASSERT_EQ(reports_.size(), 2u);
        EXPECT_TRUE(reports_[1].failed);
        EXPECT_TRUE(reports_[1].broken);
        EXPECT_TRUE(reports_[1].description.starts_with("segment 3 of the playlist stopped arriving ("))
            << reports_[1].description;
    }
}

// A segment or key in a content coding is passed on as it came, its coding
// named: the engine decodes it, as it would from the origin.
TEST_F(SegmentRelayTest, codedEntry_isPassedOnAsItCame) {
    const std::string coded = gzipped(bodyOf(50 * 1024));
    origin_.route("GET", "/coded.ts", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}}, .body = coded});
    origin_.route("GET", "/coded.key",
                  LoopbackRoute{.headers = {{"Content-Encoding", "deflate"}}, .body = "sixteen bytes..."});
    for (const auto& [path, name, bytes, coding] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"/coded.ts", "segment 3 of the playlist", coded, "gzip"},
             {"/coded.key", "a key of the playlist", "sixteen bytes...", "deflate"}}) {
        SCOPED_TRACE(path);
        const auto reply = fetch(relay_->address(origin_.url(path), name));
        EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200")) << reply.head;
        EXPECT_NE(reply.head.find("Content-Encoding: " + coding + "\r\n"), std::string::npos) << reply.head;
        EXPECT_TRUE(unchunked(reply.body) == bytes) << reply.body.size() << " bytes";
    }
    settle();
    EXPECT_TRUE(failures().empty());
}

} // namespace
} // namespace quoravel::test
