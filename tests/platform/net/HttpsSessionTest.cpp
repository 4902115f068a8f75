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

} // namespace
} // namespace quoravel::platform
