#include "HttpSessionFixture.h"

#include "support/TestCertificates.h"

namespace quoravel::platform {
namespace {

using test::LoopbackRoute;

class HttpsSessionTest : public test::RealRunLoopFixture {
protected:
    const test::TestCertificates& certificates = test::TestCertificates::shared();
    test::LoopbackServer server{certificates.localhostIdentity()};

    HttpResult fetch(HttpSession& session, const std::string& url) {
        std::optional<HttpResult> result;
        session.send(HttpRequest(url), [&](HttpResult r) { result = std::move(r); });
        waitUntil([&] { return result.has_value(); });
        return result ? std::move(*result) : HttpResult{};
    }
};

TEST_F(HttpsSessionTest, trustedTestAuthority_servesByAddressAndByName) {
    server.route("POST", "/secure", LoopbackRoute{.body = "secret-free"});
    HttpSession session(HttpSessionConfiguration{.additionalCertificateAuthorities = certificates.authorityCertificate()});
    for (const auto& url : {server.url("/secure"), "https://localhost:" + std::to_string(server.port()) + "/secure"}) {
        SCOPED_TRACE(url);
        std::optional<HttpResult> result;
        HttpRequest request(url, "POST");
        request.setBody("payload");
        session.send(request, [&](HttpResult r) { result = std::move(r); });
        waitUntil([&] { return result.has_value(); });
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->error) << result->error->text();
        EXPECT_EQ(result->response->statusCode(), 200);
        EXPECT_EQ(result->body, "secret-free");
        EXPECT_EQ(server.lastRequest("/secure")->body, "payload");
    }
}

TEST_F(HttpsSessionTest, untrustedServer_failsWithATlsError) {
    server.route("GET", "/secure", LoopbackRoute{.body = "x"});
    HttpSession session;
    auto result = fetch(session, server.url("/secure"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, static_cast<long>(HttpErrorCode::ServerCertificateUntrusted)) << result.error->text();
    EXPECT_FALSE(result.response);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpsSessionTest, redirectToPlainHttp_isRefused) {
    test::LoopbackServer plain;
    plain.route("GET", "/x", LoopbackRoute{.body = "x"});
    server.route("GET", "/hop", LoopbackRoute{.status = 302, .headers = {{"Location", plain.url("/x")}}});
    HttpSession session(HttpSessionConfiguration{.additionalCertificateAuthorities = certificates.authorityCertificate()});
    auto result = fetch(session, server.url("/hop"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, static_cast<long>(HttpErrorCode::PlainHttpRefused)) << result.error->text();
    // This session allows plain HTTP nowhere, loopback included.
    EXPECT_EQ(result.error->description, "plain HTTP is not allowed");
    EXPECT_EQ(plain.requestCount(), 0u);
}

// Whether the service answered decides what the listener is told: a reply
// that came and could not be read (cut short before its announced end, a
// head that is no HTTP, a body that does not decode, or decodes past the
// limit) once read as "can't reach", as a connection that failed does
// (refused, a TLS handshake or certificate that failed, a reset). A gzip
// body cut inside its stream, its length whole, was handed on decoded as
// far as it went, as if it were the whole reply.
TEST_F(HttpsSessionTest, failures_sayWhetherTheServiceAnsweredOrWasNeverReached) {
    const std::string json = "[" + std::string(4000, ' ') + "]";
    server.route("GET", "/cut", LoopbackRoute{.body = json, .fault = LoopbackRoute::Fault::TruncatedBody, .faultAfter = 1000});
    server.route("GET", "/no-head", LoopbackRoute{.body = "[1, 2, 3]\r\n", .fault = LoopbackRoute::Fault::NotHttp});
    server.route("GET", "/bad-gzip", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}}, .body = "not gzip at all"});
    // 20 MB of spaces in a few KB.
    server.route("GET", "/bomb", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}},
                                               .body = test::gzipped("[" + std::string(20'000'000, ' ') + "]")});
    // Whole by its length, cut inside its gzip stream.
    const std::string compressed = test::gzipped(json + std::string(100000, 'x'));
    server.route("GET", "/gzip-cut", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}},
                                                   .body = compressed.substr(0, compressed.size() / 2)});
    server.route("GET", "/brotli", LoopbackRoute{.headers = {{"Content-Encoding", "br"}}, .body = "not asked for"});
    server.route("GET", "/reset", LoopbackRoute{.body = json, .fault = LoopbackRoute::Fault::ResetMidBody, .faultAfter = 1000});
    server.route("GET", "/elsewhere", LoopbackRoute{.status = 302, .headers = {{"Location", "ftp://127.0.0.1/x"}}});
    test::LoopbackServer plain;
    const auto port = [](int number) { return std::to_string(number); };

    struct Case {
        const char* name;
        std::string url;
        HttpErrorCode code;
        HttpFailureKind kind;
        bool trusted = true;
    };
    const Case cases[] = {
        {"refused", "https://127.0.0.1:" + port(test::closedLoopbackPort()) + "/", HttpErrorCode::CannotConnectToHost,
         HttpFailureKind::Unreachable},
        {"a TLS handshake with a server that speaks none", "https://127.0.0.1:" + port(plain.port()) + "/",
         HttpErrorCode::SecureConnectionFailed, HttpFailureKind::Unreachable},
        {"a certificate no authority vouches for", server.url("/cut"), HttpErrorCode::ServerCertificateUntrusted,
         HttpFailureKind::Unreachable, false},
        {"reset mid-body", server.url("/reset"), HttpErrorCode::NetworkConnectionLost, HttpFailureKind::Unreachable},
        {"a redirect to another scheme", server.url("/elsewhere"), HttpErrorCode::UnsupportedURL,
         HttpFailureKind::Unreachable},
        {"cut short before its length", server.url("/cut"), HttpErrorCode::TruncatedBody, HttpFailureKind::UnreadableReply},
        {"a head that is no HTTP", server.url("/no-head"), HttpErrorCode::BadServerResponse,
         HttpFailureKind::UnreadableReply},
        {"gzip that does not decode", server.url("/bad-gzip"), HttpErrorCode::CannotDecodeContent,
         HttpFailureKind::UnreadableReply},
        {"a compression bomb cut at the limit", server.url("/bomb"), HttpErrorCode::ResponseTooLarge,
         HttpFailureKind::UnreadableReply},
        {"gzip that stops inside its stream", server.url("/gzip-cut"), HttpErrorCode::CannotDecodeContent,
         HttpFailureKind::UnreadableReply},
        {"a coding not asked for", server.url("/brotli"), HttpErrorCode::CannotDecodeContent,
         HttpFailureKind::UnreadableReply},
    };
    HttpSession trusting(HttpSessionConfiguration{.additionalCertificateAuthorities = certificates.authorityCertificate()});
    HttpSession untrusting;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request(c.url);
        request.setContentDecoding(ContentDecoding::Gzip);
        request.setMaximumResponseBytes(1024 * 1024);
        std::optional<HttpResult> result;
        (c.trusted ? trusting : untrusting).send(request, [&](HttpResult r) { result = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->error) << "answered " << result->body.size() << " bytes";
        EXPECT_EQ(result->error->domain, kHttpErrorDomain);
        EXPECT_EQ(result->error->code, static_cast<long>(c.code)) << result->error->text();
        EXPECT_EQ(httpFailureKind(*result->error), c.kind) << result->error->text();
    }
}

} // namespace
} // namespace quoravel::platform
