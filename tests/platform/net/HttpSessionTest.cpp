/*
 * Runs an HTTP session against local peers and checks what reaches the wire, what comes back and
 * what is held back. A test usually sets a route on the loopback server, builds a request and
 * hands it to the fixture's fetch, which runs the main loop until a result arrives; the result is
 * then compared with what the server recorded. Where the raw bytes matter, a bare socket on its
 * own thread plays the peer. The cancel and teardown tests watch for callbacks instead, after
 * settling or draining the loop, since a handler that ran late would otherwise go unnoticed.
 */
#include "HttpSessionFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace quoravel::platform {
namespace {

using test::LoopbackRoute;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for every test, so the server's routes and request count, and
// the session's tasks, start afresh in each one.
class HttpSessionTest : public HttpSessionFixture {};

TEST_F(HttpSessionTest, request_methodsHeadersAndBody_reachTheServerAsSent) {
    struct Case {
        const char* method;
        std::string body;
    };
    // An empty POST must still go out as a POST, and the 300,000-byte PUT is large enough to need
    // more than one write to the socket.
    const Case cases[] = {
        {"GET", ""}, {"POST", "{\"a\":[1,2]}"}, {"POST", ""}, {"DELETE", ""}, {"PUT", patternBody(300000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // The status is 201 rather than 200 so that the check below proves the route's own status
        // came through, not some default.
        server.route(c.method, "/echo", LoopbackRoute{.status = 201, .body = "done"});
        HttpRequest request(server.url("/echo?x=1&y=%20z"), c.method);
        request.setHeader("X-First", "one");
        request.setHeader("Accept", "application/json");
        request.removeHeader("Accept"); // libcurl's own "Accept: */*" must go too
        request.setHeader("X-Gone", "soon");
        request.removeHeader("X-Gone");
        request.setHeader("Content-Type", "application/octet-stream");
        request.setBody(c.body);
        auto result = fetch(request);
        ASSERT_FALSE(result.error) << result.error->text();
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->statusCode(), 201);
        EXPECT_EQ(result.body, "done");

        // The query is compared still escaped: "%20" must arrive as it was written, neither
        // decoded nor escaped a second time.
        auto seen = server.lastRequest("/echo");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method, c.method);
        EXPECT_EQ(seen->query, "x=1&y=%20z");
        EXPECT_TRUE(seen->body == c.body) << seen->body.size() << " bytes arrived";
        EXPECT_EQ(seen->header("X-First"), "one");
        EXPECT_EQ(seen->header("Content-Type"), "application/octet-stream");
        EXPECT_FALSE(seen->hasHeader("Accept"));
        EXPECT_FALSE(seen->hasHeader("X-Gone"));
        // libcurl can add "Expect: 100-continue" to an upload of its own accord and then hold the
        // body back for an interim reply, so its absence is checked along with the removed fields.
        EXPECT_FALSE(seen->hasHeader("Expect"));
    }
}

// The route is set for GET and answers HEAD as well. The length of 10 is that of the body a GET
// would bring, so a client that waited for those bytes would hang here or report a truncated
// reply.
TEST_F(HttpSessionTest, head_givesHeadersWithoutBody) {
    server.route("GET", "/thing", LoopbackRoute{.body = "0123456789"});
    auto result = fetch(HttpRequest(server.url("/thing"), "HEAD"));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.response->statusCode(), 200);
    EXPECT_EQ(result.response->expectedContentLength(), 10);
    EXPECT_TRUE(result.body.empty());
    EXPECT_EQ(server.lastRequest("/thing")->method, "HEAD");
}

// Many origins refuse a request that names no agent: every request names
// the program, unless it names another itself or asks for none.
TEST_F(HttpSessionTest, userAgent_namesTheProgram_unlessTheRequestSetsOrDropsIt) {
    server.route("GET", "/agent", LoopbackRoute{.body = "ok"});
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> edit;
        std::optional<std::string> seen;
    };
    // Removing a field that was never set still counts as an instruction: it suppresses the
    // default agent, which leaving the request alone does not.
    const Case cases[] = {
        {"unset", [](HttpRequest&) {}, programUserAgent()},
        {"set", [](HttpRequest& r) { r.setHeader("User-Agent", "Page/2"); }, "Page/2"},
        {"dropped", [](HttpRequest& r) { r.removeHeader("User-Agent"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request(server.url("/agent"));
        c.edit(request);
        auto result = fetch(request);
        ASSERT_FALSE(result.error) << result.error->text();
        auto seen = server.lastRequest("/agent");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->hasHeader("User-Agent"), c.seen.has_value());
        if (c.seen)
            EXPECT_EQ(seen->header("User-Agent"), *c.seen);
    }
    // Read from the bundle this program ships.
    EXPECT_TRUE(programUserAgent().starts_with("Quoravel/1.")) << programUserAgent();
}

TEST(UserAgentTest, keepsOnlyWhatTheHeaderMayCarry) {
    struct Case {
        const char* name;
        const char* version;
        const char* build;
        const char* machine;
        const char* agent;
    };
    // Characters that don't fit are dropped, not replaced: "1.0 beta\r\nX-Evil: 1" loses its
    // space, line break, colon and second space and becomes "1.0betaX-Evil1", so it can't start a
    // header line of its own. A part left empty takes its label with it, and a name with nothing
    // left, as with the two non-ASCII bytes, falls back to "Quoravel".
    const Case cases[] = {
        {"Quoravel", "1.0.0", "1", "x86_64", "Quoravel/1.0.0 (build 1; Linux x86_64)"},
        {"", "", "", "", "Quoravel (Linux)"},
        // A token has no spaces, slashes or line breaks; a comment no
        // parentheses, backslashes or control characters.
        {"Quo ravel/\r\n", "1.0 beta\r\nX-Evil: 1", "(7)\\", "arm\x01", "Quoravel/1.0betaX-Evil1 (build 7; Linux arm)"},
        {"\xc3\xa9", "2", "", "", "Quoravel/2 (Linux)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        EXPECT_EQ(userAgentOf(c.name, c.version, c.build, c.machine), c.agent);
    }
}

// The server library sorts what it records, so the wire order is read here
// from a bare socket.
TEST_F(HttpSessionTest, request_headers_goOutInTheOrderSet) {
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the peer thread does, so a connection made early waits in the queue
    // instead of being refused.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);

    std::string head;
    // The peer fills `head` while the main thread runs the loop inside fetch. Nothing else touches
    // the string until the join, which is what makes reading it afterwards free of a race.
    std::thread peer([&] {
        int connection = accept(listener, nullptr, nullptr);
        char buffer[4096];
        // A head may come in several reads, so they are joined until the blank line that ends it;
        // a closed or failed connection ends the loop too.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(connection, buffer, sizeof buffer);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<size_t>(n));
        }
        // The array's closing NUL is no part of the reply, hence one byte less than its size. A
        // 204 has no body, so the head alone completes the exchange.
        const char reply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        (void)!write(connection, reply, sizeof reply - 1);
        close(connection);
    });

    HttpRequest request("http://127.0.0.1:" + std::to_string(port) + "/order");
    const std::vector<std::string> names = {"X-QUORAVEL-ACCESSTOKEN", "X-QUORAVEL-FB-ACCESSTOKEN", "X-QUORAVEL-DEVICE-ID",
                                            "Accept-Encoding", "X-QUORAVEL-CAPABILITIES"};
    // One field gets an empty value, which has to travel as an empty field and not be taken for a
    // removal.
    for (const auto& name : names)
        request.setHeader(name, name == "X-QUORAVEL-FB-ACCESSTOKEN" ? "" : "v");
    // Removed after the others were set, so the first name must be missing from the wire without
    // disturbing the order of the four that stay.
    request.removeHeader("X-QUORAVEL-ACCESSTOKEN");
    auto result = fetch(request);
    peer.join();
    close(listener);
    ASSERT_FALSE(result.error) << result.error->text();
    EXPECT_EQ(result.response->statusCode(), 204);

    // Searching for a line break, the name and a colon finds a field only at the start of its
    // line. The search minds case, so it also proves that names go out spelled as they were set.
    std::vector<std::size_t> positions;
    for (const auto& name : names)
        positions.push_back(head.find("\r\n" + name + ":"));
    EXPECT_EQ(positions[0], std::string::npos) << head;
    // Presence is asserted first because npos is the largest value: a missing last field would
    // otherwise still count as sorted. Index 0 is the removed name and stays out of both checks.
    for (std::size_t i = 1; i < names.size(); ++i)
        ASSERT_NE(positions[i], std::string::npos) << names[i] << "\n" << head;
    EXPECT_TRUE(std::is_sorted(positions.begin() + 1, positions.end())) << head;
    // libcurl takes "Name:" with nothing after it as an order to drop the field, and needs another
    // form to send it empty; this finds out whether the empty value survived that.
    EXPECT_NE(head.find("\r\nX-QUORAVEL-FB-ACCESSTOKEN:\r\n"), std::string::npos) << head;
}

// A 503 counts as a full answer: the error stays unset and the body is delivered, so callers have
// to look at the status themselves. The two Set-Cookie fields must stay separate and in order,
// since cookies can't be joined into one line.
TEST_F(HttpSessionTest, response_headersKeepOrderRepeatsAndAnyCaseLookup) {
    server.route("GET", "/h", LoopbackRoute{.status = 503,
                                           .headers = {{"X-Alpha", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}},
                                           .body = "<html>down</html>",
                                           .contentType = "text/html"});
    auto result = fetch(HttpRequest(server.url("/h")));
    ASSERT_FALSE(result.error) << "an HTTP status is not a transport error";
    ASSERT_TRUE(result.response);
    const auto& response = *result.response;
    EXPECT_EQ(response.statusCode(), 503);
    EXPECT_EQ(result.body, "<html>down</html>");
    EXPECT_EQ(response.header("x-alpha"), "1");
    EXPECT_EQ(response.headers().values("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(response.header("Content-Type"), "text/html");
    EXPECT_EQ(response.url(), server.url("/h"));
}

// Every way to fail has to end with the HTTP error domain, its own code and a description that
// isn't empty. Whether a response comes along depends on how far the exchange got: the truncated
// and the reset body have one, the refused connection and the bad URLs have none.
TEST_F(HttpSessionTest, failures_giveTheirOwnErrorCodes) {
    std::string closedPort = "http://127.0.0.1:" + std::to_string(quoravel::test::closedLoopbackPort()) + "/";

    // The 20 s delay is far beyond the 500 ms this case allows, so only the time-out can end it.
    server.route("GET", "/slow", LoopbackRoute{.body = "late", .delay = 20s});
    server.route("GET", "/stalls", LoopbackRoute{.body = "late", .fault = LoopbackRoute::Fault::HoldBody});
    server.route("GET", "/truncated",
                 LoopbackRoute{.body = patternBody(10000), .fault = LoopbackRoute::Fault::TruncatedBody, .faultAfter = 4000});
    server.route("GET", "/reset",
                 LoopbackRoute{.body = patternBody(10000), .fault = LoopbackRoute::Fault::ResetMidBody, .faultAfter = 4000});
    server.route("GET", "/loop", LoopbackRoute{.status = 302, .headers = {{"Location", "/loop"}}});
    server.route("GET", "/no-head", LoopbackRoute{.body = "an answer with no head\r\n", .fault = LoopbackRoute::Fault::NotHttp});

    struct Case {
        std::string name;
        std::string url;
        HttpErrorCode expected;
        // Absent: not checked (whether headers beat a short time-out
        // depends on the machine's load).
        std::optional<bool> expectResponse = false;
        Duration timeout = 10s;
    };
    const Case cases[] = {
        {"connection refused", closedPort, HttpErrorCode::CannotConnectToHost},
        {"no answer within the time-out", server.url("/slow"), HttpErrorCode::TimedOut, false, 500ms},
        {"body stalls past the time-out", server.url("/stalls"), HttpErrorCode::TimedOut, std::nullopt, 2s},
        {"truncated body", server.url("/truncated"), HttpErrorCode::TruncatedBody, true},
        {"reset mid-body", server.url("/reset"), HttpErrorCode::NetworkConnectionLost, true},
        {"redirect loop", server.url("/loop"), HttpErrorCode::TooManyRedirects},
        {"no HTTP head (HTTP/0.9)", server.url("/no-head"), HttpErrorCode::BadServerResponse},
        {"malformed URL", "http://127.0.0.1:99999999/", HttpErrorCode::BadURL},
        {"no scheme", "127.0.0.1/x", HttpErrorCode::BadURL},
        {"spaces", "http://127.0.0.1/a b", HttpErrorCode::BadURL},
        {"unsupported scheme", "ftp://127.0.0.1/x", HttpErrorCode::UnsupportedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request(c.url);
        // The time-out goes on the request, so one session serves the short cases and the 10 s
        // ones alike.
        request.setTimeout(c.timeout);
        auto result = fetch(request);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, kHttpErrorDomain);
        EXPECT_EQ(result.error->code, static_cast<long>(c.expected)) << result.error->text();
        EXPECT_FALSE(result.error->description.empty());
        if (c.expectResponse) {
            EXPECT_EQ(result.response.has_value(), *c.expectResponse);
        }
        // Unlike a refused or undecodable reply, a truncated one hands on what it has: exactly the
        // 4,000 of 10,000 bytes sent before the fault.
        if (c.expected == HttpErrorCode::TruncatedBody) {
            EXPECT_TRUE(result.body == patternBody(10000).substr(0, 4000)) << "the bytes that came are kept";
        }
    }
}

// A reply a byte at a time (announcing 100,000 bytes) or a chunked one that
// never ends is never quiet long enough for the time-out: without a deadline
// on the whole exchange such a request, and whatever waited on it, waited
// for ever. A streaming task (audio read as it plays) has none by default.
TEST_F(HttpSessionTest, replyThatTricklesOrNeverEnds_failsAsTimedOutAtItsDeadline_aStreamHasNone) {
    server.route("GET", "/trickle",
                 LoopbackRoute{.body = patternBody(100'000), .fault = LoopbackRoute::Fault::Trickle,
                               .trickleInterval = 20ms});
    server.route("GET", "/endless",
                 LoopbackRoute{.body = "[0,", .fault = LoopbackRoute::Fault::Trickle, .trickleInterval = 20ms,
                               .chunked = true});
    // A session of its own, so that the short default of 1 s for whole replies doesn't touch the
    // fixture's session.
    HttpSessionConfiguration shortDefault{std::nullopt, PlainHttp::LoopbackOnly, std::nullopt};
    shortDefault.wholeReplyDeadline = 1s;
    HttpSession shortSession(shortDefault);

    struct Case {
        const char* name;
        const char* path;
        // Set on the request; none: the session's default for whole replies.
        std::optional<Duration> deadline;
    } cases[] = {
        {"a byte at a time, the request's own deadline", "/trickle", 1s},
        {"a chunked reply that never ends, the session's default", "/endless", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Beside it, the same endless reply as a stream: never cut.
        struct Stream : HttpTaskDelegate {
            std::size_t bytes = 0;
            bool completed = false;
            ResponseDisposition didReceiveResponse(HttpTask&, const HttpResponse&) override {
                return ResponseDisposition::Allow;
            }
            void didReceiveData(HttpTask&, std::string_view data) override { bytes += data.size(); }
            void didComplete(HttpTask&, const std::optional<Error>&) override { completed = true; }
        };
        // Made anew for each case, so its byte count and completed flag start clean. The stream
        // runs on the same session as the fetch, which shows that the default deadline applies to
        // one and not to the other.
        auto stream = std::make_shared<Stream>();
        auto streamTask = shortSession.dataTask(HttpRequest(server.url("/endless")), stream);
        streamTask->resume();

        HttpRequest request(server.url(c.path));
        // Passing no value leaves the session's default in charge, so both cases must fail after
        // the same 1 s and with the same text, though the limit comes from different places.
        request.setDeadline(c.deadline);
        auto started = std::chrono::steady_clock::now();
        auto result = fetch(request, &shortSession);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(codeOf(result.error), static_cast<long>(HttpErrorCode::TimedOut))
            << (result.error ? result.error->text() : "no error");
        EXPECT_NE(result.error->description.find("did not arrive whole within 1 s"), std::string::npos)
            << result.error->description;
        EXPECT_TRUE(result.response.has_value()) << "the head had come";
        // Bytes arrive every 20 ms throughout, so a failure before 1 s would mean that something
        // other than the deadline cut the exchange.
        EXPECT_GE(took, 1s);

        EXPECT_FALSE(stream->completed);
        // By now the stream is past the same 1 s. Waiting for its count to grow, not just for the
        // completed flag to stay false, rules out a stream that has silently stalled.
        auto before = stream->bytes;
        EXPECT_TRUE(waitUntil([&] { return stream->bytes > before; })) << "the stream goes on";
        // The reply has no end of its own, so the task is cancelled before the next case starts
        // another.
        streamTask->cancel();
    }
}

// A line break in a header value, or a method with a space or line break in it, would let a
// caller's text become extra header lines or a second request line. The result must be an error
// and the server's count must stay 0, so the check has to come before the transfer starts.
TEST_F(HttpSessionTest, unsafeHeaderOrMethod_isRefusedBeforeAnythingIsSent) {
    server.route("GET", "/x", LoopbackRoute{.body = "x"});
    HttpRequest injected(server.url("/x"));
    injected.setHeader("X-Token", "abc\r\nX-Admin: 1");
    HttpRequest badMethod(server.url("/x"), "GET /y HTTP/1.1\r\n");
    for (const auto& request : {injected, badMethod}) {
        auto result = fetch(request);
        EXPECT_EQ(codeOf(result.error), static_cast<long>(HttpErrorCode::InvalidRequest));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// The first Location is a bare path and the second a full URL, so both forms get resolved. The
// first hop also has a body, "moved", which must not end up in front of the final "here".
TEST_F(HttpSessionTest, redirects_areFollowedAndTheFinalUrlReported) {
    server.route("GET", "/old", LoopbackRoute{.status = 301, .headers = {{"Location", "/middle"}}, .body = "moved"});
    server.route("GET", "/middle", LoopbackRoute{.status = 302, .headers = {{"Location", server.url("/new")}}});
    server.route("GET", "/new", LoopbackRoute{.headers = {{"X-Final", "yes"}}, .body = "here"});
    auto result = fetch(HttpRequest(server.url("/old")));
    ASSERT_FALSE(result.error) << result.error->text();
    EXPECT_EQ(result.response->statusCode(), 200);
    EXPECT_EQ(result.response->url(), server.url("/new"));
    EXPECT_EQ(result.response->header("X-Final"), "yes");
    EXPECT_FALSE(result.response->headers().contains("Location")) << "only the final response's fields";
    EXPECT_EQ(result.body, "here");
}

TEST_F(HttpSessionTest, gzip_isAskedForAndDecodedOnlyWhenRequested) {
    const std::string text(5000, 'q');
    server.route("GET", "/text", LoopbackRoute{.body = text, .contentType = "text/plain"});

    HttpRequest decoded(server.url("/text"));
    decoded.setContentDecoding(ContentDecoding::Gzip);
    auto result = fetch(decoded);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.response->header("Content-Encoding"), "gzip");
    // The announced length is that of the compressed bytes on the wire, while the body holds 5,000
    // decoded ones. Code that sizes a buffer or shows progress from it can't take the two for the
    // same number.
    EXPECT_LT(result.response->expectedContentLength(), 5000);
    EXPECT_EQ(result.body, text);
    EXPECT_EQ(server.lastRequest("/text")->header("Accept-Encoding"), "gzip");

    // With no decoding set, the client must not offer gzip at all; otherwise the server could
    // compress the reply and the caller would be handed bytes it didn't ask for.
    auto plain = fetch(HttpRequest(server.url("/text")));
    ASSERT_FALSE(plain.error);
    EXPECT_FALSE(server.lastRequest("/text")->hasHeader("Accept-Encoding"));
    EXPECT_FALSE(plain.response->headers().contains("Content-Encoding"));
    EXPECT_EQ(plain.body, text);
}

// The head claims gzip and the body isn't, so decoding breaks at the start. The result must hold
// an error and an empty body, never the raw text.
TEST_F(HttpSessionTest, gzip_thatDoesNotDecode_isAnErrorNotGarbage) {
    server.route("GET", "/broken", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}}, .body = "not gzip at all"});
    HttpRequest request(server.url("/broken"));
    request.setContentDecoding(ContentDecoding::Gzip);
    auto result = fetch(request);
    EXPECT_EQ(codeOf(result.error), static_cast<long>(HttpErrorCode::CannotDecodeContent))
        << (result.error ? result.error->text() : "no error");
    EXPECT_TRUE(result.body.empty());
}

// The body decoded whole, however it is cut into members, gzipped again
// or arrives; a
// stream that stops inside a member, its framing whole, is refused with
// none of it handed on (libcurl's own decoder took it for a shorter body).
TEST_F(HttpSessionTest, gzip_decodedWholeAcrossMembersAndPieces_oneThatStopsShortFails) {
    // Pattern bytes hardly compress, so the gzip stream stays about as long as the text and
    // arrives in many pieces. It also means that cutting 100 bytes off its end lands in the
    // compressed data itself.
    const std::string text = patternBody(300'000);
    const std::string compressed = test::gzipped(text);
    struct Case {
        const char* name;
        LoopbackRoute route;
        std::optional<std::string> body; // none: fails as not decoded
    };
    // A gzip member ends in an 8-byte trailer, a checksum and then a length of four bytes each.
    // Cutting 4 bytes therefore leaves all of the data and the checksum but no length, and must
    // still fail. In the second-member case the first member, "[]", decodes whole, yet not even
    // that may be handed on.
    const Case cases[] = {
        {"one member", {.body = compressed}, text},
        {"two members", {.body = test::gzipped(text.substr(0, 1000)) + test::gzipped(text.substr(1000))}, text},
        {"in chunks", {.body = compressed, .chunked = true}, text},
        // With the field the loop adds, "gzip" is named twice.
        {"gzipped twice", {.headers = {{"Content-Encoding", "gzip"}}, .body = test::gzipped(compressed)}, text},
        {"an empty body", {.body = test::gzipped("")}, ""},
        {"cut inside the stream", {.body = compressed.substr(0, compressed.size() - 100)}, std::nullopt},
        {"cut inside the trailer", {.body = compressed.substr(0, compressed.size() - 4)}, std::nullopt},
        {"cut inside a second member",
         {.body = test::gzipped("[]") + compressed.substr(0, compressed.size() / 2)}, std::nullopt},
        {"garbage after the member", {.body = compressed + "garbage"}, std::nullopt},
        // Each coding takes a decoder; a head can name thousands.
        {"gzip named 2,000 times", {.headers = {{"Content-Encoding", [] {
                                        std::string list = "gzip";
                                        // The list starts with one name and gains 1,998 here,
                                        // which makes 1,999; the field added in the loop below
                                        // brings it to 2,000.
                                        for (int i = 1; i < 1999; ++i)
                                            list += ", gzip";
                                        return list;
                                    }()}},
                                    .body = compressed},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const, so the shared field is added to a copy. Adding it here keeps the
        // claim of gzip the same for the broken bodies as for the whole ones.
        LoopbackRoute route = c.route;
        route.headers.emplace_back("Content-Encoding", "gzip");
        server.route("GET", "/coded", route);
        HttpRequest request(server.url("/coded"));
        request.setContentDecoding(ContentDecoding::Gzip);
        expectBodyOrFailure(fetch(request), c.body, HttpErrorCode::CannotDecodeContent);
    }
}

// A transfer coding this client does not know leaves a body it can't
// decode, which HTTP/1.1 reads to the connection's close and hands on as it
// came; the exchange does not fail over it. Nothing compressed is inflated
// unless the request asked for it, as a transfer coding either.
TEST_F(HttpSessionTest, unknownTransferCoding_theBodyIsReadToTheCloseAsItCame) {
    struct Case {
        const char* framing;
        std::string wire;
        std::string body;
    } cases[] = {
        {"Transfer-Encoding: x-unknown", "as it came", "as it came"},
        {"Transfer-Encoding: XUZRNHBEOKFVSAJ", "as it came", "as it came"},
        {"Transfer-Encoding: x-unknown, chunked", "a\r\nas it came\r\n0\r\n\r\n", "as it came"},
        {"Transfer-Encoding: gzip", "not inflated", "not inflated"},
        {"Content-Encoding: x-unknown", "as it came", "as it came"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framing);
        // A bare socket is used because these replies need framing lines written exactly as given.
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // The captures are by reference, which holds because the thread is joined within the same
        // turn of the loop, before `c` and `listener` go away.
        std::thread peer([&] {
            int connection = accept(listener, nullptr, nullptr);
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(connection, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<size_t>(n));
            }
            // No Content-Length is sent, so where the body isn't chunked only the close tells the
            // client that it is over.
            std::string reply = "HTTP/1.1 200 OK\r\n" + std::string(c.framing) + "\r\nConnection: close\r\n\r\n" + c.wire;
            (void)!write(connection, reply.data(), reply.size());
            close(connection);
        });
        auto result = fetch(HttpRequest("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/coded"));
        // Join first, then close: the peer may still be using the listener until its thread has
        // ended.
        peer.join();
        close(listener);
        ASSERT_FALSE(result.error) << result.error->text();
        EXPECT_EQ(result.response->statusCode(), 200);
        EXPECT_EQ(result.body, c.body);
    }
}

// A request's limit on its reply: a head that announces more is refused
// before any of the body is read (the server here never sends it), a body
// that grows past it is cut as it arrives (the server here then stalls),
// and a reply at the limit arrives whole. Either refusal names the reply
// as too large and hands on none of the body.
TEST_F(HttpSessionTest, replyPastItsLimit_isRefusedAsItsHeadOrBytesArrive_oneAtTheLimitArrivesWhole) {
    // The limit counts decoded bytes and includes its own value: 100,000 pass, while 100,001
    // announced are refused.
    const std::size_t limit = 100'000;
    const std::string atLimit = patternBody(limit);
    const std::string past = patternBody(4 * limit);
    server.route("GET", "/announced",
                 LoopbackRoute{.body = patternBody(limit + 1), .fault = LoopbackRoute::Fault::HoldBody});
    // Without a length in the head the client can only count. The server stops after 120,000
    // bytes, which is 20,000 past the limit, so a client that waited for the end before checking
    // would run into its time-out instead.
    server.route("GET", "/chunked-past",
                 LoopbackRoute{.body = past, .fault = LoopbackRoute::Fault::StallAfter, .faultAfter = limit + 20'000,
                               .chunked = true});
    server.route("GET", "/chunked-at", LoopbackRoute{.body = atLimit, .chunked = true});
    server.route("GET", "/at", LoopbackRoute{.body = atLimit});
    server.route("GET", "/text", LoopbackRoute{.body = std::string(4 * limit, 'q'), .contentType = "text/plain"});

    struct Case {
        const char* path;
        const char* method;
        bool gzip;
        std::optional<std::string> body; // none: refused as too large
        const char* why = "";
    } cases[] = {
        {"/announced", "GET", false, std::nullopt, "announces 100001 bytes"},
        {"/chunked-past", "GET", false, std::nullopt, "ran past the 100000 bytes"},
        {"/text", "GET", true, std::nullopt, "ran past"}, // small compressed, large decoded
        {"/chunked-at", "GET", false, atLimit},
        {"/at", "GET", false, atLimit},
        {"/announced", "HEAD", false, ""}, // a head alone holds no body
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        HttpRequest request(server.url(c.path), c.method);
        request.setMaximumResponseBytes(limit);
        if (c.gzip)
            request.setContentDecoding(ContentDecoding::Gzip);
        auto result = fetch(request);
        expectBodyOrFailure(result, c.body, HttpErrorCode::ResponseTooLarge);
        // The helper has already reported a missing error by this point; testing for one again
        // keeps the description from being read where there is none.
        if (!c.body && result.error) {
            EXPECT_NE(result.error->description.find("too large"), std::string::npos) << result.error->description;
            EXPECT_NE(result.error->description.find(c.why), std::string::npos) << result.error->description;
        }
    }
}

// A server may answer a range with 206 and the part, or ignore it and send 200 with the whole.
// Neither is an error to the session, so a caller must read the status before placing the bytes.
TEST_F(HttpSessionTest, range_honouredOrIgnoredAsTheRouteSays) {
    const std::string body = patternBody(1000);
    server.route("GET", "/ranged", LoopbackRoute{.headers = {{"Accept-Ranges", "bytes"}}, .body = body});
    server.route("GET", "/whole", LoopbackRoute{.body = body, .ranges = LoopbackRoute::Ranges::Ignore});
    HttpRequest ranged(server.url("/ranged"));
    ranged.setHeader("Range", "bytes=100-199");
    ranged.setHeader("Accept-Encoding", "identity");
    auto partial = fetch(ranged);
    ASSERT_FALSE(partial.error);
    EXPECT_EQ(partial.response->statusCode(), 206);
    EXPECT_EQ(partial.response->header("content-range"), "bytes 100-199/1000");
    // Both ends of a byte range are included, so 100-199 is 100 bytes, starting at offset 100.
    EXPECT_EQ(partial.body, body.substr(100, 100));

    HttpRequest ignored(server.url("/whole"));
    ignored.setHeader("Range", "bytes=100-199");
    auto whole = fetch(ignored);
    ASSERT_FALSE(whole.error);
    EXPECT_EQ(whole.response->statusCode(), 200);
    EXPECT_EQ(whole.response->expectedContentLength(), 1000);
    // The body is not cut down to the 100 bytes asked for: what the server sent is handed on
    // entire.
    EXPECT_EQ(whole.body, body);
}

TEST_F(HttpSessionTest, cancel_ofANeverAnsweredRequest_deliversNothing) {
    server.route("GET", "/never", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
    bool called = false;
    auto task = session->send(HttpRequest(server.url("/never")), [&](HttpResult) { called = true; });
    // Waiting until the server has counted the request makes sure that a transfer in progress is
    // cancelled, not one still queued.
    waitUntil([&] { return server.requestCount() == 1; });
    task->cancel();
    // Cancelling only marks the task at first; it turns Completed, and leaves the running count,
    // once the worker's answer has been handled on the main loop. The settling request in between
    // gives it that chance, and would also bring out a callback that slipped through.
    EXPECT_EQ(task->state(), HttpTaskState::Canceling);
    settle();
    EXPECT_FALSE(called);
    EXPECT_EQ(session->runningTaskCount(), 0u);
    EXPECT_EQ(task->state(), HttpTaskState::Completed);
}

TEST_F(HttpSessionTest, cancel_afterTheReplyIsOnItsWay_stillDeliversNothing) {
    server.route("GET", "/fast", LoopbackRoute{.body = "x"});
    int called = 0;
    auto task = session->send(HttpRequest(server.url("/fast")), [&](HttpResult) { ++called; });
    // Give the transfer a chance to finish on the worker without running the
    // loop; either way round, the cancel must win.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The main loop must not run here: waiting with waitUntil could deliver the reply before the
    // cancel and so miss the race under test. Yielding in a bounded loop lets the worker go on
    // while its events stay queued.
    while (server.requestCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    task->cancel();
    // Runs whatever was queued before the cancel, so a completion already on its way gets its
    // chance to call the handler wrongly.
    settle();
    EXPECT_EQ(called, 0);
}

TEST_F(HttpSessionTest, manyRequestsInParallel_eachGetsItsOwnBody) {
    constexpr int count = 40;
    // Each reply has its own length, 20,000 to 20,039 bytes, and its own seed, so a body given to
    // the wrong request can't match. Delays of 0 to 40 ms, repeating every five, make the replies
    // finish out of the order they were sent in.
    for (int i = 0; i < count; ++i)
        server.route("GET", "/p" + std::to_string(i),
                     LoopbackRoute{.body = patternBody(20000 + i, i), .delay = std::chrono::milliseconds(i % 5 * 10)});
    std::vector<std::optional<HttpResult>> results(count);
    // The index is captured by value because the loop variable has changed by the time a reply
    // arrives. The results vector got its full size beforehand, so its slots don't move.
    for (int i = 0; i < count; ++i)
        session->send(HttpRequest(server.url("/p" + std::to_string(i))), [&, i](HttpResult r) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            results[i] = std::move(r);
        });
    // The loop hasn't run since the sends, so nothing can have been completed yet and the count is
    // exactly 40.
    EXPECT_EQ(session->runningTaskCount(), static_cast<std::size_t>(count));
    waitUntil([&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return r.has_value(); }); },
              std::chrono::seconds(30));
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(results[i]);
        ASSERT_FALSE(results[i]->error) << i;
        EXPECT_TRUE(results[i]->body == patternBody(20000 + i, i)) << i;
    }
}

TEST_F(HttpSessionTest, plainHttp_refusedUnlessAllowedForLoopback) {
    server.route("GET", "/x", LoopbackRoute{.body = "x"});
    // A session made with no configuration refuses plain HTTP even to loopback, and does so before
    // the server sees a request; the fixture's session was given the loopback exception.
    HttpSession strict;
    auto refused = fetch(HttpRequest(server.url("/x")), &strict);
    EXPECT_EQ(codeOf(refused.error), static_cast<long>(HttpErrorCode::PlainHttpRefused));
    EXPECT_EQ(server.requestCount(), 0u);

    // The exception has to hold for a host name that leads to loopback, not just for the literal
    // address.
    auto byName = fetch(HttpRequest("http://localhost:" + std::to_string(server.port()) + "/x"));
    EXPECT_FALSE(byName.error) << byName.error->text();
}

// The address check runs on the connection itself: a name or a redirect
// cannot lead plain HTTP off the machine's loopback.
TEST_F(HttpSessionTest, plainHttp_toANonLoopbackAddress_isRefusedBeforeSending) {
    std::string address;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (auto* i = interfaces; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            auto ip = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
            // The address is in network order; once turned to host order, its top byte is the
            // first number, and 127 marks the whole loopback block.
            if ((ntohl(ip.s_addr) >> 24) == 127)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &ip, text, sizeof text);
            address = text;
            break;
        }
        freeifaddrs(interfaces);
    }
    // A machine with nothing but loopback can't show the difference, so the test is skipped there
    // and doesn't pass without having checked anything.
    if (address.empty())
        GTEST_SKIP() << "no non-loopback IPv4 address here";

    // Bound to every interface, so the non-loopback address really accepts connections. The
    // refusal then can't be mistaken for a connection that simply failed.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof any;
    getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length);
    std::string offLoopback = "http://" + address + ":" + std::to_string(ntohs(any.sin_port)) + "/x";

    server.route("GET", "/hop", LoopbackRoute{.status = 302, .headers = {{"Location", offLoopback}}});
    // The first URL names the outside address directly. The second starts on loopback, which is
    // allowed, and is led there by a redirect, so the check has to be made again for the new
    // connection.
    for (const auto& url : {offLoopback, server.url("/hop")}) {
        SCOPED_TRACE(url);
        HttpRequest request(url);
        request.setTimeout(30s);
        auto result = fetch(request);
        EXPECT_EQ(codeOf(result.error), static_cast<long>(HttpErrorCode::PlainHttpRefused))
            << (result.error ? result.error->text() : "no error");
    }
    // The connections were made, but no request went over them.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    char buffer[64];
    while (true) {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            break;
        // A read gives 0 when the client has closed and -1 when nothing is waiting; a positive
        // count would mean that request bytes got out.
        EXPECT_LE(recv(connection, buffer, sizeof buffer, MSG_DONTWAIT), 0);
        close(connection);
    }
    close(listener);
}

TEST_F(HttpSessionTest, destroyingTheSession_withTransfersHeld_isPromptAndSilent) {
    server.route("GET", "/never", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
    server.route("GET", "/slow", LoopbackRoute{.body = patternBody(100), .fault = LoopbackRoute::Fault::HoldBody});
    int called = 0;
    for (int i = 0; i < 3; ++i) {
        session->send(HttpRequest(server.url("/never")), [&](HttpResult) { ++called; });
        session->send(HttpRequest(server.url("/slow")), [&](HttpResult) { ++called; });
    }
    // Three rounds of two requests make 6. Waiting for that count means that both kinds, the never
    // answered and the one whose body is held, are in progress when the session goes.
    waitUntil([&] { return server.requestCount() == 6; });
    // Destroying the session drops its handlers without calling them: no result, not even an
    // error, is delivered for the six requests.
    session.reset();
    drain(); // whatever the worker posted before it stopped
    EXPECT_EQ(called, 0);
}

TEST_F(HttpSessionTest, destroyingTheSession_fromItsOwnCallback_isSafe) {
    server.route("GET", "/a", LoopbackRoute{.body = "a"});
    server.route("GET", "/never", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
    bool otherCalled = false;
    session->send(HttpRequest(server.url("/never")), [&](HttpResult) { otherCalled = true; });
    bool done = false;
    session->send(HttpRequest(server.url("/a")), [&](HttpResult result) {
        EXPECT_EQ(result.body, "a");
        // The session is destroyed while one of its own handlers is on the stack, so the
        // delivering code must not touch the session after the handler returns. The other request
        // is still held then, and its handler must be dropped unheard.
        session.reset();
        done = true;
    });
    waitUntil([&] { return done; });
    EXPECT_FALSE(session);
    EXPECT_FALSE(otherCalled);
}

// A handler that holds the session makes a cycle: the session keeps the handler, and the handler
// keeps the session. Nothing outside can break it when no reply comes, so the end of the loop has
// to.
TEST(HttpSessionLoopTest, loopEndingFirst_stopsTheWorkerAndReleasesHandlersHoldingTheSession) {
    // Declared outside the block, so the server outlives the loop and its end can't be what
    // finishes the transfers.
    test::LoopbackServer server;
    server.route("GET", "/never", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
    server.route("GET", "/slow", LoopbackRoute{.body = "late", .delay = std::chrono::milliseconds(200)});
    std::weak_ptr<HttpSession> weakSession;
    int called = 0;
    {
        RunLoop loop;
        // Declared after the loop and so undone before it. The session is made after both, with
        // this loop in place as the main one.
        MainRunLoopScope scope(loop);
        auto session = std::make_shared<HttpSession>(
            HttpSessionConfiguration{std::nullopt, PlainHttp::LoopbackOnly, std::nullopt});
        // A weak pointer watches the session without keeping it alive, which would spoil the check
        // at the end.
        weakSession = session;
        // Each handler keeps the session alive until its transfer ends.
        session->send(HttpRequest(server.url("/never")), [session, &called](HttpResult) { ++called; });
        session->send(HttpRequest(server.url("/slow")), [session, &called](HttpResult) { ++called; });
        // Both requests must have reached the server first, so that two transfers, one held for
        // good and one due after 200 ms, are in progress when the loop ends.
        ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 2; }, std::chrono::seconds(10)));
        // Gives up the test's own hold. From here on only the two handlers own the session, so
        // leaving the block ends the loop while they are still waiting.
        session.reset();
    }
    EXPECT_TRUE(weakSession.expired()) << "the session, its worker and its handlers end with the loop";
    EXPECT_EQ(called, 0);
}

} // namespace
} // namespace quoravel::platform
