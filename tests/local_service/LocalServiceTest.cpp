#include "support/LocalServiceProcess.h"
#include "TestCatalogue.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/net/HttpSession.h"
#include "records/Setwave.h"
#include "records/StreamInfo.h"
#include "records/StreamScrambleKey.h"
#include "support/FifoGuard.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quoravel {
namespace {

using nlohmann::json;
using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpSession;
using platform::HttpSessionConfiguration;

// `receiveBuffer` (bytes; 0: the system's) bounds the window the client offers.
int connectTo(int port, int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Holds SIGPIPE back from this thread while OpenSSL reads or writes the
// socket (a handshake, a read's alert or key update writes too): a write to a
// service that has closed the connection then fails with EPIPE, where the
// signal ended the test program. One raised meanwhile is taken before the
// thread's mask is set back, unless one was already pending.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld() {
        if (!pendingBefore_) {
            const timespec none{};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool pendingBefore_ = false;
};

// A TLS client that sends exactly the bytes it is given, as no HTTP library
// would: chunked or compressed bodies, a head a byte at a time. Blocking,
// with a time limit on every read and write.
class RawClient {
public:
    RawClient(int port, const std::filesystem::path& authority, int receiveBuffer = 0, int timeLimitSeconds = 5) {
        context_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(context_, authority.c_str(), nullptr);
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        fd_ = connectTo(port, receiveBuffer);
        if (fd_ < 0)
            return;
        timeval limit{timeLimitSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ssl_ = SSL_new(context_);
        SSL_set1_host(ssl_, "127.0.0.1");
        SSL_set_fd(ssl_, fd_);
        PipeSignalHeld held;
        connected_ = SSL_connect(ssl_) == 1;
    }
    ~RawClient() {
        if (ssl_)
            SSL_free(ssl_);
        if (fd_ >= 0)
            ::close(fd_);
        SSL_CTX_free(context_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // False once the server has closed or stopped reading.
    bool send(std::string_view bytes) {
        PipeSignalHeld held;
        while (!bytes.empty()) {
            int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16)));
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Whether a reply (or the server's close) is waiting to be read, or
    // comes within `milliseconds`.
    bool replyWaiting(int milliseconds = 0) {
        pollfd p{fd_, POLLIN, 0};
        return SSL_pending(ssl_) > 0 || ::poll(&p, 1, milliseconds) > 0;
    }
    // One reply: the head and as much body as it announces, or what came
    // before the server closed.
    std::string reply() {
        PipeSignalHeld held;
        std::string text;
        char buffer[16384];
        for (;;) {
            auto head = text.find("\r\n\r\n");
            if (head != std::string::npos) {
                auto at = text.find("Content-Length: ");
                if (at != std::string::npos && at < head &&
                    text.size() >= head + 4 + std::stoul(text.substr(at + 16)))
                    return text;
            }
            int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // A reply's head (and whatever of its body came with it), once it has
    // come: what the server has begun to send.
    std::string head() {
        PipeSignalHeld held;
        std::string text;
        char buffer[4096];
        while (text.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    static int statusOf(const std::string& reply) {
        return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
    }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
};

// The service's resident memory, from /proc; 0 when it can't be read.
std::size_t residentBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// One service process per test program run would share state between
// tests; each test gets its own data folder and process instead.
class LocalServiceTest : public test::RealRunLoopFixture {
protected:
    test::TempDirectory folder;
    std::filesystem::path catalogueFile = folder / "catalogue.json";
    std::unique_ptr<test::LocalServiceProcess> service;
    std::unique_ptr<HttpSession> session;

    void SetUp() override {
        std::ofstream(catalogueFile) << test::smallCatalogue().dump(1);
        startService();
    }

    void startService(std::vector<std::string> arguments = {}) { startServiceIn(folder / "data", std::move(arguments)); }

    void startServiceIn(const std::filesystem::path& data, std::vector<std::string> arguments = {}) {
        service = std::make_unique<test::LocalServiceProcess>(test::LocalServiceProcess::Options{
            data, catalogueFile, std::chrono::seconds(180), 0, true, std::move(arguments)});
        ASSERT_TRUE(service->start()) << service->failure();
        // Only the service's own authority, and only for loopback.
        HttpSessionConfiguration configuration;
        configuration.loopbackCertificateAuthorities = service->authority();
        session = std::make_unique<HttpSession>(configuration);
    }

    void TearDown() override {
        session.reset();
        if (service && service->running()) {
            EXPECT_TRUE(service->stop()) << service->output();
        }
    }

    HttpResult send(HttpRequest request) {
        std::optional<HttpResult> result;
        session->send(std::move(request), [&](HttpResult r) { result = std::move(r); });
        waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20));
        return result ? std::move(*result) : HttpResult{};
    }

    // `path` on the API host, or a whole URL.
    HttpResult get(const std::string& path, const std::string& token = "") {
        HttpRequest request(path.rfind("https://", 0) == 0 ? path : service->url(path));
        if (!token.empty())
            request.setHeader("X-QUORAVEL-ACCESSTOKEN", token);
        return send(std::move(request));
    }

    HttpResult post(const std::string& path, const std::string& body, const std::string& type,
                    const std::string& token = "", const std::string& method = "POST") {
        HttpRequest request(service->url(path), method);
        request.setHeader("Content-Type", type);
        if (!token.empty())
            request.setHeader("X-QUORAVEL-ACCESSTOKEN", token);
        request.setBody(body);
        return send(std::move(request));
    }

    static int status(const HttpResult& result) { return result.response ? result.response->statusCode() : 0; }

    static json bodyJson(const HttpResult& result) { return json::parse(result.body, nullptr, false); }

    std::string login() {
        auto result = post("/device/authenticate/", "username=tester%40quoravel.test&password=right-password&client_id=c",
                           "application/x-www-form-urlencoded");
        EXPECT_EQ(status(result), 200) << result.body;
        auto body = bodyJson(result);
        return body.is_object() && body.value("access_token", json()).is_string() ? body["access_token"].get<std::string>()
                                                                                   : std::string();
    }

    HttpResult getRange(const std::string& path, const std::string& range) {
        HttpRequest request(service->url(path));
        request.setHeader("Range", range);
        return send(std::move(request));
    }

    std::string fileText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

TEST_F(LocalServiceTest, login_givesATokenOnlyForTheDemoAccount) {
    auto wrong = post("/device/authenticate/", "username=tester%40quoravel.test&password=nope",
                      "application/x-www-form-urlencoded");
    EXPECT_EQ(status(wrong), 400);
    EXPECT_TRUE(bodyJson(wrong)["details"]["__all__"].is_array()) << wrong.body;

    EXPECT_EQ(status(get("/me/")), 401);
    EXPECT_EQ(status(get("/me/", "not-a-token")), 401);

    std::string token = login();
    ASSERT_FALSE(token.empty());
    auto me = get("/me/", token);
    ASSERT_EQ(status(me), 200) << me.body;
    auto user = bodyJson(me);
    EXPECT_EQ(user["key"], "/tester/");
    EXPECT_EQ(user["is_current_user"], true);

    // The printed account is the catalogue's.
    EXPECT_NE(service->output().find("tester@quoravel.test / right-password"), std::string::npos);
}

TEST_F(LocalServiceTest, setwaveRecord_readsAsTheClientsRecordAndStreamsFromTheService) {
    auto result = get("/maker/first-tone/");
    ASSERT_EQ(status(result), 200) << result.body;
    auto record = Setwave::fromJson(bodyJson(result));
    ASSERT_TRUE(record) << record.error().description;
    EXPECT_EQ((*record)->name(), "First Tone");
    ASSERT_EQ((*record)->sections().size(), 2u);
    ASSERT_TRUE((*record)->user());

    // Unscrambled with the key the program ships with.
    auto configuration = platform::Bundle::configuration();
    ASSERT_TRUE(configuration);
    auto key = StreamScrambleKey::fromText((*configuration)["Stream Scramble Key"].get<std::string>());
    ASSERT_TRUE(key);
    auto info = StreamInfo::fromJson(bodyJson(result)["stream_info"], *key);
    ASSERT_TRUE(info.hlsUrl());
    ASSERT_TRUE(info.url());
    EXPECT_EQ(info.hlsUrl()->absoluteString(), service->url("/hls/11/index.m3u8"));
    EXPECT_EQ(info.url()->absoluteString(), service->url("/audio/11.mp3"));

    auto picture = get("/pictures/aa3300.png");
    EXPECT_EQ(status(picture), 200);
    EXPECT_EQ(picture.body.substr(1, 3), "PNG");
}

TEST_F(LocalServiceTest, audioFile_servesByteRanges) {
    auto whole = fileText(folder / "data" / "media" / "audio" / "11.mp3");
    ASSERT_GT(whole.size(), 1000u);
    struct Case {
        const char* range;
        int status;
        std::size_t from, length;
    };
    const Case cases[] = {
        {"bytes=100-199", 206, 100, 100},
        {"bytes=0-0", 206, 0, 1},
        {nullptr, 200, 0, whole.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "whole file");
        HttpRequest request(service->url("/audio/11.mp3"));
        if (c.range)
            request.setHeader("Range", c.range);
        auto result = send(std::move(request));
        ASSERT_EQ(status(result), c.status);
        EXPECT_EQ(result.body, whole.substr(c.from, c.length));
    }
    // The last bytes, by suffix.
    HttpRequest tail(service->url("/audio/11.mp3"));
    tail.setHeader("Range", "bytes=-50");
    auto end = send(std::move(tail));
    EXPECT_EQ(status(end), 206);
    EXPECT_EQ(end.body, whole.substr(whole.size() - 50));

    HttpRequest outside(service->url("/audio/11.mp3"));
    outside.setHeader("Range", "bytes=" + std::to_string(whole.size() + 10) + "-");
    EXPECT_EQ(status(send(std::move(outside))), 416);
}

TEST_F(LocalServiceTest, hlsPlaylist_listsSegmentsThatAreServed) {
    auto playlist = get("/hls/11/index.m3u8");
    ASSERT_EQ(status(playlist), 200);
    EXPECT_EQ(playlist.body.rfind("#EXTM3U", 0), 0u);
    EXPECT_NE(playlist.body.find("#EXT-X-ENDLIST"), std::string::npos);
    std::istringstream lines(playlist.body);
    std::string line;
    int segments = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        ++segments;
        auto segment = get("/hls/11/" + line);
        EXPECT_EQ(status(segment), 200) << line;
        // MPEG transport stream packets start with the sync byte.
        ASSERT_FALSE(segment.body.empty());
        EXPECT_EQ(segment.body[0], 0x47);
    }
    // 24 seconds in segments of 10.
    EXPECT_EQ(segments, 3);
}

TEST_F(LocalServiceTest, malformedRequests_get4xxAndTheServiceKeepsServing) {
    std::string token = login();
    struct Case {
        const char* name;
        std::string method, path, body, type;
        bool withToken;
        int status;
    };
    const std::vector<Case> cases = {
        {"queue update not JSON", "POST", "/player/queue/update/", "{\"setwaves\": [", "application/json", true, 400},
        {"queue update wrong shape", "POST", "/player/queue/update/", "[1,2,3]", "application/json", true, 400},
        {"queue entry not a pair", "POST", "/player/queue/update/", R"({"setwaves":[7],"current_index":0})",
         "application/json", true, 400},
        {"queue index outside", "POST", "/player/queue/update/", R"({"setwaves":[["11",{}]],"current_index":5})",
         "application/json", true, 400},
        {"queue without sign-in", "POST", "/player/queue/update/", R"({"setwaves":[],"current_index":0})",
         "application/json", false, 401},
        {"login without fields", "POST", "/device/authenticate/", "", "application/x-www-form-urlencoded", false, 400},
        {"log not JSON", "POST", "/device/log/", "records!", "application/json", false, 400},
        {"favourite of nothing", "POST", "/nobody/nothing/favorite/", "", "application/json", true, 404},
        {"next without key", "GET", "/player/next/", "", "", true, 400},
        {"unknown endpoint", "GET", "/no/such/thing/here/", "", "", false, 404},
        {"path climbing out", "GET", "/hls/11/../../tls/server-key.pem", "", "", false, 404},
        {"picture with a path", "GET", "/pictures/..%2Ftls%2Fserver-key.pem", "", "", false, 404},
        {"oversized body", "POST", "/device/log/", std::string(5 * 1024 * 1024, '['), "application/json", false, 413},
        // 20 KB of nesting once ended the whole service.
        {"log nested 10,000 deep", "POST", "/device/log/", std::string(10000, '[') + std::string(10000, ']'),
         "application/json", false, 400},
        {"registration nested deep", "POST", "/device/register/", "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
         "application/json", false, 400},
        {"queue nested deep", "POST", "/player/queue/update/",
         R"({"current_index":0,"setwaves":)" + std::string(10000, '[') + std::string(10000, ']') + "}",
         "application/json", true, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request(service->url(c.path), c.method);
        if (!c.type.empty())
            request.setHeader("Content-Type", c.type);
        if (c.withToken)
            request.setHeader("X-QUORAVEL-ACCESSTOKEN", token);
        if (c.method == "POST")
            request.setBody(c.body);
        auto result = send(std::move(request));
        EXPECT_EQ(status(result), c.status) << result.body;
        EXPECT_FALSE(result.body.find("server-key") != std::string::npos || result.body.find("PRIVATE") != std::string::npos);
    }
    EXPECT_EQ(status(get("/config/mobile/")), 200);
    EXPECT_TRUE(service->running());
}

TEST_F(LocalServiceTest, flagsAndEventLog_keepWhatTheClientSent) {
    std::string token = login();
    ASSERT_EQ(status(post("/maker/first-tone/favorite/", "", "application/json", token)), 200);
    ASSERT_EQ(status(post("/maker/follow/", "", "application/json", token)), 200);
    auto record = bodyJson(get("/maker/first-tone/", token));
    EXPECT_EQ(record["favorited"], true);
    EXPECT_EQ(record["user"]["following"], true);
    ASSERT_EQ(status(post("/maker/first-tone/favorite/", "", "application/json", token, "DELETE")), 200);
    EXPECT_EQ(bodyJson(get("/maker/first-tone/", token))["favorited"], false);

    json records = json::array({{{"event", "listen"}, {"key", "/maker/first-tone/"}}, {{"event", "page_view"}}});
    ASSERT_EQ(status(post("/device/log/", records.dump(), "application/json")), 200);
    std::istringstream lines(fileText(folder / "data" / "event-log.jsonl"));
    std::vector<json> logged;
    for (std::string line; std::getline(lines, line);)
        logged.push_back(json::parse(line));
    EXPECT_EQ(logged, (std::vector<json>{records[0], records[1]}));
}

TEST_F(LocalServiceTest, queueAndSignIn_surviveARestart) {
    std::string token = login();
    json queue = {{"setwaves", json::array({json::array({"12", {{"p_ref", "test"}}}), json::array({"11", json::object()})})},
                  {"current_index", 1},
                  {"last_modified", 0}};
    auto updated = post("/player/queue/update/", queue.dump(), "application/json", token);
    ASSERT_EQ(status(updated), 200) << updated.body;
    long long stamp = bodyJson(updated)["last_modified"].get<long long>();

    auto next = bodyJson(get("/player/next/?key=%2Fmaker%2Ffirst-tone%2F", token));
    EXPECT_EQ(next["up_next"], true);
    EXPECT_EQ(next["setwave"]["key"], "/maker/some-noise/");
    // Beside "setwave", where the client reads an entry's situation.
    EXPECT_EQ(next["situation"], json({{"p_ref", "up_next"}}));
    EXPECT_FALSE(next["setwave"].contains("situation"));

    // The client's connection closed first: the service's stop waits for
    // an idle one to time out.
    session.reset();
    ASSERT_TRUE(service->stop()) << service->output();
    startService();

    auto reply = get("/player/queue/", token);
    ASSERT_EQ(status(reply), 200) << reply.body;
    auto kept = bodyJson(reply);
    EXPECT_EQ(kept["current_index"], 1);
    EXPECT_EQ(kept["last_modified"], stamp);
    ASSERT_EQ(kept["items"].size(), 2u);
    EXPECT_EQ(kept["items"][0]["key"], "/maker/some-noise/");
    EXPECT_EQ(kept["items"][0]["situation"]["p_ref"], "test");
    EXPECT_EQ(kept["items"][1]["name"], "First Tone");
    // Stream URLs follow the new port.
    auto configuration = platform::Bundle::configuration();
    auto key = StreamScrambleKey::fromText((*configuration)["Stream Scramble Key"].get<std::string>());
    auto info = StreamInfo::fromJson(kept["items"][1]["stream_info"], *key);
    ASSERT_TRUE(info.url());
    EXPECT_EQ(info.url()->absoluteString(), service->url("/audio/11.mp3"));
}

TEST_F(LocalServiceTest, browseTreeAndPages_areServedFromTheCatalogue) {
    std::string token = login();
    EXPECT_EQ(status(get("/carplay-app/")), 401);
    auto root = bodyJson(get("/carplay-app/", token));
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0]["container"], true);
    EXPECT_EQ(root[0]["url"], "carplay-app/all/");
    auto items = bodyJson(get("/carplay-app/all/", token));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["playable"], true);
    EXPECT_EQ(items[0]["title"], "First Tone");
    EXPECT_EQ(items[0]["subtitle"], "Tone Maker");

    auto page = send(HttpRequest(service->webUrl("/maker/first-tone/")));
    ASSERT_EQ(status(page), 200);
    EXPECT_NE(page.response->header("Content-Type")->find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("\"First Tone\""), std::string::npos);
    auto welcome = get("/pages/welcome/");
    ASSERT_EQ(status(welcome), 200);
    EXPECT_EQ(welcome.body.find("{{SETWAVES}}"), std::string::npos);
    EXPECT_NE(welcome.body.find("player_control"), std::string::npos);
}

TEST_F(LocalServiceTest, deploymentFile_namesTheServiceAndItsAuthority) {
    std::ifstream in(service->deploymentFile());
    auto deployment = json::parse(in, nullptr, false);
    ASSERT_TRUE(deployment.is_object());
    std::string api = "127.0.0.1:" + std::to_string(service->port());
    std::string web = "localhost:" + std::to_string(service->port());
    EXPECT_EQ(deployment["service_hosts"]["api"], api);
    EXPECT_EQ(deployment["service_hosts"]["appInternal"], web);
    EXPECT_EQ(deployment["service_hosts"]["web"], web);
    EXPECT_EQ(deployment["loopback_certificate_authority"], service->authority().string());
    auto permissions = std::filesystem::status(folder / "data" / "tls" / "server-key.pem").permissions();
    EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

// A push or a link opens a key on the app-internal host the deployment
// names: there a setwave's or a user's key is its page, while the API host
// answers the same key with the record; the endpoints answer on both.
TEST_F(LocalServiceTest, keys_onTheAppInternalHostArePages_onTheApiHostRecords) {
    std::ifstream in(service->deploymentFile());
    auto hosts = json::parse(in, nullptr, false)["service_hosts"];
    ASSERT_TRUE(hosts.is_object());
    std::string token = login();
    struct Case {
        const char* name;
        std::string host, path;
        const char* type;
        const char* contains;
    };
    const std::vector<Case> cases = {
        {"setwave page", hosts["appInternal"], "/maker/first-tone/", "text/html", "\"First Tone\""},
        {"user page", hosts["appInternal"], "/maker/", "text/html", "\"Tone Maker\""},
        {"setwave record", hosts["api"], "/maker/first-tone/", "application/json", "\"First Tone\""},
        {"queue on the app-internal host", hosts["appInternal"], "/player/queue/", "application/json", "\"items\""},
        {"browse lists on the app-internal host", hosts["appInternal"], "/carplay-app/", "application/json",
         "\"Everything\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = get("https://" + c.host + c.path, token);
        ASSERT_EQ(status(result), 200) << result.body.substr(0, 300);
        EXPECT_EQ(result.response->header("Content-Type").value_or("").find(c.type), 0u);
        EXPECT_NE(result.body.find(c.contains), std::string::npos) << result.body.substr(0, 300);
    }
}

// Overlapping ranges are merged into one part, ranges beyond the file are
// dropped, and a request asking for many parts is refused: no Range header
// makes a reply larger than the file it slices.
TEST_F(LocalServiceTest, byteRanges_overlappingAreMergedAndExcessiveRefused) {
    auto whole = fileText(folder / "data" / "media" / "audio" / "11.mp3");
    ASSERT_GT(whole.size(), 1000u);
    const auto size = whole.size();
    auto repeated = [](const std::string& range, int times) {
        std::string header = "bytes=";
        for (int i = 0; i < times; ++i)
            header += (i ? "," : "") + range;
        return header;
    };
    struct Case {
        const char* name;
        std::string range;
        int status;
        std::size_t from, length; // the one part a 206 carries
    };
    const std::vector<Case> cases = {
        {"two overlapping", "bytes=0-99,50-149", 206, 0, 150},
        {"adjacent", "bytes=100-199,200-299", 206, 100, 200},
        {"out of order, overlapping", "bytes=500-599,100-549", 206, 100, 500},
        {"suffix within an open range", "bytes=-50," + std::to_string(size - 200) + "-", 206, size - 200, 200},
        {"same range sixteen times", repeated("0-99", 16), 206, 0, 100},
        {"one beyond the end, one inside", "bytes=" + std::to_string(size + 10) + "-,0-9", 206, 0, 10},
        {"300 whole-file ranges", repeated("0-", 300), 416, 0, 0},
        {"seventeen ranges", repeated("0-0", 17), 416, 0, 0},
        {"all beyond the end", "bytes=" + std::to_string(size) + "-," + std::to_string(size + 5) + "-", 416, 0, 0},
        {"unreadable", "bytes=abc", 416, 0, 0},
        {"first after last", "bytes=200-100", 416, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = getRange("/audio/11.mp3", c.range);
        ASSERT_EQ(status(result), c.status) << result.body.substr(0, 200);
        EXPECT_LE(result.body.size(), size);
        if (c.status == 206) {
            EXPECT_EQ(result.body, whole.substr(c.from, c.length));
            EXPECT_EQ(result.response->header("Content-Range"),
                      "bytes " + std::to_string(c.from) + "-" + std::to_string(c.from + c.length - 1) + "/" +
                          std::to_string(size));
        } else {
            EXPECT_EQ(result.response->header("Content-Range"), "bytes */" + std::to_string(size));
            EXPECT_EQ(bodyJson(result)["error"]["type"], "RangeNotSatisfiable");
        }
    }
    // Parts that stay apart come as parts, each once.
    auto parts = getRange("/audio/11.mp3", "bytes=0-9,5-14,100-109");
    ASSERT_EQ(status(parts), 206);
    EXPECT_NE(parts.response->header("Content-Type")->find("multipart/byteranges"), std::string::npos);
    EXPECT_NE(parts.body.find("Content-Range: bytes 0-14/" + std::to_string(size)), std::string::npos) << parts.body;
    EXPECT_NE(parts.body.find("Content-Range: bytes 100-109/" + std::to_string(size)), std::string::npos);
    EXPECT_EQ(parts.body.find("Content-Range: bytes 5-14"), std::string::npos);
    // A reply that isn't a file ignores the header.
    for (const std::string& range : {repeated("0-", 20), std::string("bytes=abc")}) {
        auto config = getRange("/config/mobile/", range);
        EXPECT_EQ(status(config), 200) << range;
        EXPECT_TRUE(bodyJson(config).is_object()) << config.body.substr(0, 200);
    }
}

// A second service told the port the first one listens on refuses to start,
// instead of sharing the port and taking part of its connections.
TEST_F(LocalServiceTest, secondInstance_onATakenPort_exitsWithAMessageAndTheFirstKeepsAnswering) {
    // The same data folder, as two runs on one machine share it; under
    // another name so each process has its own output file.
    std::filesystem::create_directory_symlink(folder / "data", folder / "data-again");
    {
        test::LocalServiceProcess second({folder / "data-again", catalogueFile, std::chrono::seconds(180), service->port()});
        ASSERT_FALSE(second.start()) << "a second service started on port " << service->port();
        ASSERT_TRUE(second.exitCode());
        EXPECT_NE(*second.exitCode(), 0);
        const std::string& said = second.failure();
        EXPECT_NE(said.find("cannot listen on 127.0.0.1:" + std::to_string(service->port())), std::string::npos)
            << said;
        EXPECT_NE(said.find("already in use"), std::string::npos) << said;
        // The message names the way out.
        EXPECT_NE(said.find("QUORAVEL_LOCAL_SERVICE_PORT"), std::string::npos) << said;
        EXPECT_NE(said.find("--port"), std::string::npos) << said;
        // Found before the media are looked at, which a first start spends
        // minutes making.
        EXPECT_EQ(said.find("Preparing the audio"), std::string::npos) << said;
    }
    // Every connection still reaches the first; fresh sessions make fresh connections.
    for (int i = 0; i < 12; ++i) {
        HttpSessionConfiguration configuration;
        configuration.loopbackCertificateAuthorities = service->authority();
        session = std::make_unique<HttpSession>(configuration);
        ASSERT_EQ(status(get("/config/mobile/")), 200) << "request " << i;
    }
    EXPECT_TRUE(service->running());
}

// Clients that connect and then say nothing: with more of them than the
// machine has cores, a normal request is still answered at once, and the
// idle ones are let go at their deadline.
TEST_F(LocalServiceTest, idleConnections_leaveThreadsForANormalRequest) {
    const int idleCount = static_cast<int>(std::max(16u, std::thread::hardware_concurrency() + 4));
    std::vector<int> idle;
    for (int i = 0; i < idleCount; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(service->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(fd);
    }
    // The service lets an idle connection go after 5 s: an answer within
    // 4 s was not waiting for them.
    auto started = std::chrono::steady_clock::now();
    std::optional<HttpResult> result;
    session->send(HttpRequest(service->url("/config/mobile/")), [&](HttpResult r) { result = std::move(r); });
    waitUntil([&] { return result.has_value(); }, std::chrono::seconds(4));
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << "no answer within 4 s while " << idleCount << " connections were idle";
    EXPECT_EQ(status(*result), 200);
    EXPECT_LT(waited, std::chrono::seconds(4));
    // The server closes every idle one after its time-out.
    for (int fd : idle) {
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "an idle connection was kept open";
        ::close(fd);
    }
}

// A record whose append was cut off by a kill is cut away when the service
// starts again, and the next record starts a line of its own.
TEST_F(LocalServiceTest, eventLog_recordCutOffByAKill_isRepairedAtStart) {
    json first = {{"event", "listen"}, {"key", "/maker/first-tone/"}};
    ASSERT_EQ(status(post("/device/log/", json::array({first}).dump(), "application/json")), 200);
    // The client's connection closed first: the service's stop waits for
    // an idle one to time out.
    session.reset();
    ASSERT_TRUE(service->stop()) << service->output();
    auto log = folder / "data" / "event-log.jsonl";
    std::ofstream(log, std::ios::app | std::ios::binary) << R"({"event":"page_view","pa)";
    startService();

    json next = {{"event", "page_view"}, {"page", "/pages/welcome/"}};
    ASSERT_EQ(status(post("/device/log/", json::array({next}).dump(), "application/json")), 200);
    auto text = fileText(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::vector<json> logged;
    for (std::string line; std::getline(lines, line);)
        logged.push_back(json::parse(line, nullptr, false));
    EXPECT_EQ(logged, (std::vector<json>{first, next})) << text;
}

// Tokens, keys, logs and media under the data folder are the owner's alone.
TEST_F(LocalServiceTest, dataFolder_isOwnerOnly) {
    std::string token = login();
    ASSERT_EQ(status(post("/device/log/", R"([{"event":"listen"}])", "application/json")), 200);
    ASSERT_EQ(status(post("/maker/first-tone/favorite/", "", "application/json", token)), 200);
    const auto shared = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    auto data = folder / "data";
    EXPECT_EQ(std::filesystem::status(data).permissions() & shared, std::filesystem::perms::none);
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        if (entry.is_symlink())
            continue;
        files += entry.is_regular_file();
        EXPECT_EQ(entry.status().permissions() & shared, std::filesystem::perms::none) << entry.path();
    }
    EXPECT_GT(files, 10);
    for (const char* name : {"event-log.jsonl", "sessions.json", "flags.json", "deployment.json"})
        EXPECT_TRUE(std::filesystem::exists(data / name)) << name;
}

// The 4 MB limit holds whatever the framing: a chunked body is refused by
// its head (the program sends none), a compressed one is never inflated,
// and one whose length is past the limit is refused before it is read.
TEST_F(LocalServiceTest, requestBodies_pastTheLimitInAnyFraming_areRefusedUnread) {
    // 64 MB of "[" in some 64 KB of gzip.
    std::string bomb;
    {
        httplib::detail::gzip_compressor gzip;
        std::string block(1 << 20, '[');
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(gzip.compress(block.data(), block.size(), i == 63, [&](const char* data, std::size_t n) {
                bomb.append(data, n);
                return true;
            }));
    }
    ASSERT_LT(bomb.size(), 1u << 20);
    const std::string chunk = "100000\r\n" + std::string(0x100000, '[') + "\r\n";
    struct Case {
        const char* name;
        std::string headers;
        std::string body;
        int times; // the body is sent this often, unless refused first
        int status;
    };
    const std::vector<Case> cases = {
        {"64 MB in chunks", "Transfer-Encoding: chunked\r\n", chunk, 64, 411},
        {"gzip inflating to 64 MB", "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n",
         bomb, 1, 415},
        {"a length of 200 MB", "Content-Length: " + std::to_string(200 << 20) + "\r\n", std::string(1 << 20, '['), 64,
         413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(service->port(), service->authority());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("POST /device/log/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                c.headers + "\r\n"));
        for (int i = 0; i < c.times && !client.replyWaiting(); ++i)
            if (!client.send(c.body))
                break;
        auto reply = client.reply();
        EXPECT_EQ(RawClient::statusOf(reply), c.status) << reply.substr(0, 300);
    }
    EXPECT_EQ(status(get("/config/mobile/")), 200);
    EXPECT_TRUE(service->running());
}

// A CR, LF or NUL inside the request line or a header field is refused with
// 400: none may hide a header from the checks on the head (one hidden after
// a bare LF once had a body inflated past every limit).
TEST_F(LocalServiceTest, controlCharactersInTheHead_areRefused_andHideNoHeader) {
    using namespace std::string_literals;
    // 64 MB of JSON (an empty array, padded) in some 64 KB of gzip.
    std::string bomb;
    {
        httplib::detail::gzip_compressor gzip;
        std::string block(1 << 20, ' ');
        for (int i = 0; i < 64; ++i) {
            block.front() = i == 0 ? '[' : ' ';
            block.back() = i == 63 ? ']' : ' ';
            ASSERT_TRUE(gzip.compress(block.data(), block.size(), i == 63, [&](const char* data, std::size_t n) {
                bomb.append(data, n);
                return true;
            }));
        }
    }
    const std::string hidden = "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n";
    const std::string start = "POST /device/log/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    struct Case {
        const char* name;
        std::string head;
    };
    const std::vector<Case> cases = {
        {"LF in a value, hiding a compressed body", start + "X-Note: a\n" + hidden + "\r\n"},
        {"CR in a value, hiding a compressed body", start + "X-Note: a\r" + hidden + "\r\n"},
        {"NUL in a value", start + "X-Note: a\0b\r\n"s + hidden + "\r\n"},
        {"LF in a name", start + "X-No\nte: a\r\n" + hidden + "\r\n"},
        {"CR in a name", start + "X-No\rte: a\r\n" + hidden + "\r\n"},
        {"NUL in a name", start + "X-No\0te: a\r\n"s + hidden + "\r\n"},
        {"LF in the request line", "POST /device/log/\n HTTP/1.1\r\nHost: 127.0.0.1\r\n" + hidden + "\r\n"},
        {"CR in the request line", "POST /device/log/\r HTTP/1.1\r\nHost: 127.0.0.1\r\n" + hidden + "\r\n"},
        {"NUL in the request line", "POST /device/log/\0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"s + hidden + "\r\n"},
        {"space before a colon", start + "Content-Encoding : gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                                     "\r\n\r\n"},
        // Refused at once, not at the deadline: its head never ends in CRLF.
        {"lines ending in LF alone", "POST /device/log/ HTTP/1.1\nHost: 127.0.0.1\n" + std::string("Content-Length: ") +
                                         std::to_string(bomb.size()) + "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(service->port(), service->authority());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.head));
        if (!client.replyWaiting())
            client.send(bomb);
        auto reply = client.reply();
        EXPECT_EQ(RawClient::statusOf(reply), 400) << reply.substr(0, 300);
    }
    EXPECT_EQ(status(get("/config/mobile/")), 200);
    EXPECT_TRUE(service->running());
}

// A registration keeps the device's own fields, each a short text; a body
// of megabytes is never kept whole.
TEST_F(LocalServiceTest, deviceRegistration_keepsOnlyShortDeviceFields) {
    const std::string form = "application/x-www-form-urlencoded";
    struct Case {
        const char* name;
        std::string body, type;
        int status;
    };
    const std::vector<Case> cases = {
        {"the program's form", "device_id=d1&device_name=Desk&os_name=Linux&app_version=1.0&token=dG9r", form, 200},
        {"the same device again", "device_id=d1&device_name=Desk&token=", form, 200},
        {"as JSON, with more besides", json{{"device_id", "d2"}, {"extra", std::string(3 << 20, 'x')}}.dump(),
         "application/json", 200},
        {"a token of 2 KB", "device_id=d3&token=" + std::string(2048, 'x'), form, 400},
        {"a token of 3 MB", json{{"device_id", "d3"}, {"token", std::string(3 << 20, 'x')}}.dump(), "application/json", 400},
        {"a field that is no text", R"({"device_id": {"a": 1}})", "application/json", 400},
        {"no device field", json{{"padding", std::string(3 << 20, 'x')}}.dump(), "application/json", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = post("/device/register/", c.body, c.type);
        EXPECT_EQ(status(result), c.status) << result.body.substr(0, 300);
    }
}

// On a full disk a change the service can't save is answered with a 5xx,
// and what it serves stays what is on disk, with no partial file left; with
// room again it saves as before. The disk is a small tmpfs, where this
// process may mount one.
TEST_F(LocalServiceTest, fullDisk_unsavedChangesAreRefusedAndTheSavedOnesStay) {
    session.reset();
    ASSERT_TRUE(service->stop());
    auto small = folder / "small";
    std::filesystem::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    auto data = small / "data";
    startServiceIn(data);
    std::string token = login();
    auto queueOf = [](const char* id) {
        return json{{"setwaves", json::array({json::array({id, json::object()})})}, {"current_index", 0}}.dump();
    };
    auto saved = post("/player/queue/update/", queueOf("11"), "application/json", token);
    ASSERT_EQ(status(saved), 200) << saved.body;
    long long stamp = bodyJson(saved)["last_modified"].get<long long>();
    const auto queueFile = fileText(data / "queue.json");

    // Filled to the last byte.
    {
        int fd = ::open((small / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(1 << 16, 'f');
        for (std::size_t size = block.size(); size > 0; size /= 2)
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        ::close(fd);
    }
    struct Case {
        const char* name;
        std::string path, body, type;
        bool withToken;
    };
    const std::vector<Case> cases = {
        {"queue update", "/player/queue/update/", queueOf("12"), "application/json", true},
        {"sign-in", "/device/authenticate/", "username=tester%40quoravel.test&password=right-password",
         "application/x-www-form-urlencoded", false},
        {"favourite", "/maker/first-tone/favorite/", "", "application/json", true},
        {"event log", "/device/log/", R"([{"event":"listen"}])", "application/json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = post(c.path, c.body, c.type, c.withToken ? token : "");
        EXPECT_GE(status(result), 500) << result.body;
        EXPECT_LT(status(result), 600);
        EXPECT_EQ(result.body.find("access_token"), std::string::npos);
    }
    EXPECT_EQ(fileText(data / "queue.json"), queueFile);
    for (const auto& entry : std::filesystem::directory_iterator(data))
        EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    auto served = bodyJson(get("/player/queue/", token));
    EXPECT_EQ(served["last_modified"], stamp);
    ASSERT_EQ(served["items"].size(), 1u);
    EXPECT_EQ(served["items"][0]["key"], "/maker/first-tone/");
    EXPECT_EQ(bodyJson(get("/maker/first-tone/", token))["favorited"], false);

    std::filesystem::remove(small / "filler");
    auto again = post("/player/queue/update/", queueOf("12"), "application/json", token);
    ASSERT_EQ(status(again), 200) << again.body;
    EXPECT_EQ(bodyJson(again)["last_modified"], stamp + 1);
    session.reset();
    ASSERT_TRUE(service->stop());
    startServiceIn(data);
    auto kept = bodyJson(get("/player/queue/", token));
    EXPECT_EQ(kept["last_modified"], stamp + 1);
    ASSERT_EQ(kept["items"].size(), 1u);
    EXPECT_EQ(kept["items"][0]["key"], "/maker/some-noise/");
    session.reset();
    EXPECT_TRUE(service->stop());
}

// Each connection has one deadline for its handshake and whole request
// (short here): one that sends a byte now and then is cut off at it, as is
// one stuck in its handshake; while many such are connected, more than the
// service has threads, an ordinary request is answered.
TEST_F(LocalServiceTest, slowClients_areCutOffAtTheirDeadline_andOthersAreAnsweredMeanwhile) {
    session.reset();
    ASSERT_TRUE(service->stop());
    startService({"--request-deadline-ms", "500"});
    std::vector<int> handshakes;
    std::vector<std::unique_ptr<RawClient>> heads;
    for (int i = 0; i < 40; ++i) {
        int fd = connectTo(service->port());
        ASSERT_GE(fd, 0);
        // The first byte of a TLS record, and no more.
        ASSERT_EQ(::send(fd, "\x16", 1, MSG_NOSIGNAL), 1);
        handshakes.push_back(fd);
        heads.push_back(std::make_unique<RawClient>(service->port(), service->authority()));
        ASSERT_TRUE(heads.back()->connected());
        ASSERT_TRUE(heads.back()->send("GET /config/mobile/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    auto answer = get("/config/mobile/");
    EXPECT_EQ(status(answer), 200) << answer.body;

    // A byte every 100 ms would keep a client within any per-read time-out.
    auto started = std::chrono::steady_clock::now();
    RawClient trickle(service->port(), service->authority());
    ASSERT_TRUE(trickle.connected());
    ASSERT_TRUE(trickle.send("GET /config/mobile/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        cut = trickle.replyWaiting() || !trickle.send("a") || (::poll(nullptr, 0, 100), false);
    ASSERT_TRUE(cut) << "a client sending a byte every 100 ms was kept for 10 s";
    EXPECT_EQ(trickle.reply(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    for (int fd : handshakes) {
        pollfd p{fd, POLLIN, 5000};
        EXPECT_EQ(::poll(&p, 1, 5000), 1);
        char byte;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "a connection stuck in its handshake was kept";
        ::close(fd);
    }
    for (auto& client : heads)
        EXPECT_EQ(client->reply(), "") << "a request head left unfinished was answered";
    EXPECT_TRUE(service->running());
}

// More connections than the service may hold, none finishing its request:
// the oldest of them give way, so a request after them is still answered.
TEST_F(LocalServiceTest, connectionFlood_theOldestUnfinishedGiveWay_andARequestAfterThemIsAnswered) {
    session.reset();
    ASSERT_TRUE(service->stop());
    // The service may open 200 files, so it holds at most 136 connections;
    // the limit is the child's, this process's is set back at once.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_max, 1024u);
    rlimit small = files;
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
    startService();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    std::vector<int> flood;
    for (int i = 0; i < 300; ++i) {
        int fd = connectTo(service->port());
        ASSERT_GE(fd, 0);
        flood.push_back(fd);
    }
    auto answer = get("/config/mobile/");
    EXPECT_EQ(status(answer), 200) << answer.body;
    EXPECT_TRUE(service->running());
    for (int fd : flood)
        ::close(fd);
}

// As many clients as the service may hold, each asking for a large file and
// taking none of it: a new client takes the place of the one that has waited
// longest on its client, so an ordinary request is answered at once rather
// than reset until the readers' write deadline closes them.
TEST_F(LocalServiceTest, unreadRepliesFillingEveryConnection_theLongestWaitingGiveWay_andARequestIsAnswered) {
    session.reset();
    ASSERT_TRUE(service->stop());
    std::ofstream(catalogueFile) << test::longToneCatalogue().dump(1);
    // The service may open 200 files, so it holds at most 136 connections;
    // the limit is the child's, this process's is set back at once.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_max, 1024u);
    rlimit small = files;
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
    startServiceIn(folder / "long");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    constexpr std::size_t heldConnections = 136;
    std::vector<std::unique_ptr<RawClient>> readers;
    for (std::size_t i = 0; i < heldConnections; ++i) {
        readers.push_back(std::make_unique<RawClient>(service->port(), service->authority(), 4096));
        ASSERT_TRUE(readers.back()->connected()) << i;
        ASSERT_TRUE(readers.back()->send("GET /audio/13.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << i;
    }
    // Every reply has begun and waits on its reader.
    for (auto& reader : readers)
        ASSERT_TRUE(reader->replyWaiting(20000));

    auto answer = get("/config/mobile/");
    EXPECT_EQ(status(answer), 200) << answer.body << (answer.error ? answer.error->description : "");
    EXPECT_TRUE(service->running());
}

// Large bodies being sent at once are held to 64 MB together: one more is
// refused at its head, to be sent again, while a small request still goes
// through.
TEST_F(LocalServiceTest, largeBodiesAtOnce_pastWhatIsHeld_areRefusedToBeSentAgain) {
    const std::string head = "POST /device/log/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(4 << 20) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> large;
    for (int i = 0; i < 16; ++i) {
        large.push_back(std::make_unique<RawClient>(service->port(), service->authority()));
        ASSERT_TRUE(large.back()->connected());
        ASSERT_TRUE(large.back()->send(head + "[")) << i;
    }
    // Answered only after the heads before it were read.
    EXPECT_EQ(status(post("/device/log/", R"([{"event":"listen"}])", "application/json")), 200);
    // Refused once the service has read the heads before it: on a busy
    // machine, seconds after it was sent.
    RawClient more(service->port(), service->authority(), 0, 240);
    ASSERT_TRUE(more.connected());
    ASSERT_TRUE(more.send(head + "["));
    auto reply = more.reply();
    EXPECT_EQ(RawClient::statusOf(reply), 503) << reply.substr(0, 300);
    EXPECT_NE(reply.find("Retry-After: 1"), std::string::npos);
    EXPECT_EQ(status(post("/device/log/", R"([{"event":"listen"}])", "application/json")), 200);
    // Once one of them has gone, a large body is taken again: sent again
    // while it is refused, until one is answered otherwise. Reading and
    // answering 4 MB takes seconds under a sanitizer on a busy machine, so
    // the answer is waited for as long as a test may take.
    large.pop_back();
    std::string answered;
    EXPECT_TRUE(waitUntil([&] {
        RawClient again(service->port(), service->authority(), 0, 240);
        if (!again.connected() || !again.send(head + std::string(4 << 20, ' ').replace(0, 2, "[]")))
            return false; // refused at its head, and closed while the body went
        answered = again.reply();
        return RawClient::statusOf(answered) != 503;
    }, std::chrono::seconds(240)));
    EXPECT_EQ(RawClient::statusOf(answered), 200) << answered.substr(0, 300);
}

// The tests' own TLS client, writing to a service that has gone: its write
// fails, and the test goes on (SIGPIPE ended the test program).
TEST_F(LocalServiceTest, rawClient_writingToAServiceThatHasGone_fails_andTheTestGoesOn) {
    RawClient client(service->port(), service->authority());
    ASSERT_TRUE(client.connected());
    session.reset();
    ASSERT_TRUE(service->stop());
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i)
        failed = !client.send(std::string(1 << 20, ' '));
    EXPECT_TRUE(failed) << "64 MB written to a connection whose service had ended";
}

// Clients that ask for a large file and read none of it, each offering a
// small window: the service holds a piece of the file for each, never the
// whole file. The system takes up to 4 MB of each into its socket buffers;
// the rest was held, some 4 MB a client here. The bound is half of what
// holding every file whole would take: far above what pieces take, even
// with a sanitizer's quarantine of freed memory (256 MB at most).
TEST_F(LocalServiceTest, unreadReplies_holdAPieceOfTheFileEach_notTheFile) {
    session.reset();
    ASSERT_TRUE(service->stop());
    std::ofstream(catalogueFile) << test::longToneCatalogue().dump(1);
    // A folder of its own, so that the media made for this catalogue before
    // is taken again.
    startServiceIn(folder / "long");
    const auto whole = fileText(folder / "long" / "media" / "audio" / "13.mp3");
    ASSERT_GT(whole.size(), 7'000'000u);
    // Taken once first, so that what the first reply of a file needs is in
    // the figure before.
    ASSERT_EQ(get("/audio/13.mp3").body, whole);
    const std::size_t before = residentBytes(service->pid());
    ASSERT_GT(before, 0u);

    constexpr std::size_t readers = 100;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < readers; ++i) {
        clients.push_back(std::make_unique<RawClient>(service->port(), service->authority(), 4096));
        EXPECT_TRUE(clients.back()->connected() &&
                    clients.back()->send("GET /audio/13.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
            << i;
    }
    // Every reply has begun: the service holds what it has not yet sent.
    for (auto& client : clients)
        EXPECT_TRUE(client->connected() && client->replyWaiting(20000));
    const std::size_t during = residentBytes(service->pid());
    const std::size_t heldWhole = readers * whole.size();
    EXPECT_LT(during - std::min(during, before), heldWhole / 2)
        << "before " << before / 1000000 << " MB, with " << readers << " unread replies " << during / 1000000 << " MB";

    clients.clear();
    EXPECT_EQ(get("/audio/13.mp3").body == whole, true);
    EXPECT_TRUE(service->running());
}

// The service read its state, catalogue and pages with a blocking open: a
// FIFO among them held its start, or every connection, for good.
TEST_F(LocalServiceTest, fifosInItsFolders_areRefusedAtOnce_andEveryoneElseIsServed) {
    session.reset();
    ASSERT_TRUE(service->stop());
    // Each guarded for as long as a start may take.
    constexpr auto guarded = std::chrono::seconds(60);
    std::vector<std::unique_ptr<test::FifoGuard>> fifos;
    auto fifoInPlaceOf = [&](const std::filesystem::path& path) {
        std::filesystem::remove(path);
        fifos.push_back(std::make_unique<test::FifoGuard>(path, guarded));
    };
    // Its state: started afresh.
    for (const char* name : {"sessions.json", "queue.json", "flags.json"})
        fifoInPlaceOf(folder / "data" / name);
    // A page, in a copy of its pages.
    std::error_code error;
    const auto shipped = std::filesystem::canonical(platform::Paths::resourcesDirectory(), error).parent_path() /
                         "tools" / "local-service" / "pages";
    std::filesystem::copy(shipped, folder / "pages", std::filesystem::copy_options::recursive);
    fifoInPlaceOf(folder / "pages" / "help.html");
    startService({"--pages", (folder / "pages").string()});
    if (HasFatalFailure())
        return;
    EXPECT_EQ(status(get("/pages/help/")), 404);
    EXPECT_EQ(status(get("/pages/welcome/")), 200);
    std::string token = login();
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(status(get("/player/queue/", token)), 200);
    for (const auto& fifo : fifos)
        EXPECT_FALSE(fifo->fired()) << fifo->path();
    fifos.clear();

    // The catalogue: the service says so and ends.
    session.reset();
    ASSERT_TRUE(service->stop());
    test::FifoGuard catalogue(folder / "catalogue-fifo.json", guarded);
    test::LocalServiceProcess refused(
        test::LocalServiceProcess::Options{folder / "data", catalogue.path(), std::chrono::seconds(180), 0, false, {}});
    EXPECT_FALSE(refused.start());
    EXPECT_EQ(refused.exitCode(), std::optional<int>(1)) << refused.output();
    EXPECT_NE(refused.output().find("not a regular file"), std::string::npos) << refused.output();
    EXPECT_FALSE(catalogue.fired());
}

// A file being served is opened again for each piece: a FIFO put in its
// place meanwhile held that open, and with it every connection, for good.
// It is refused at the next piece, where the reply breaks off; the pieces
// read before the swap still arrive as they were.
TEST_F(LocalServiceTest, fileSwappedForAFifoMidReply_thatReplyBreaksOff_andOthersAreServed) {
    session.reset();
    ASSERT_TRUE(service->stop());
    // Sixteen minutes: far more than any socket holds, so most of the file
    // is still to be read from disk when it is swapped.
    std::ofstream(catalogueFile) << test::longToneCatalogue().dump(1);
    startServiceIn(folder / "long");
    if (HasFatalFailure())
        return;
    const auto audio = folder / "long" / "media" / "audio" / "13.mp3";
    const auto whole = std::filesystem::file_size(audio);
    ASSERT_GT(whole, 7'000'000u);

    RawClient reader(service->port(), service->authority(), 4096);
    ASSERT_TRUE(reader.connected() && reader.send("GET /audio/13.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string begun = reader.head();
    ASSERT_EQ(RawClient::statusOf(begun), 200) << begun;
    const std::string original = fileText(audio);
    std::filesystem::remove(audio);
    test::FifoGuard swapped(audio, std::chrono::seconds(30));
    const std::string cut = begun + reader.reply();
    EXPECT_LT(cut.size(), whole);
    const std::string body = cut.substr(cut.find("\r\n\r\n") + 4);
    EXPECT_GT(body.size(), 0u);
    EXPECT_TRUE(body == original.substr(0, body.size())) << "the bytes read before the swap, as they were";
    EXPECT_EQ(status(get("/pages/welcome/")), 200);
    EXPECT_FALSE(swapped.fired());
    EXPECT_TRUE(service->running());
}

} // namespace
} // namespace quoravel
