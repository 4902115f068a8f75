#pragma once

#include "platform/net/HttpError.h"
#include "platform/net/HttpSession.h"
#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quoravel::platform {

// A real main loop, a loopback server and a session that may speak plain
// HTTP to it. Members go in reverse: session, then server, then loop.
class HttpSessionFixture : public test::RealRunLoopFixture {
protected:
    test::LoopbackServer server;
    std::unique_ptr<HttpSession> session =
        std::make_unique<HttpSession>(HttpSessionConfiguration{std::nullopt, PlainHttp::LoopbackOnly, std::nullopt});
    std::thread::id mainThread = std::this_thread::get_id();

    HttpResult fetch(HttpRequest request, HttpSession* through = nullptr) {
        std::optional<HttpResult> result;
        (through ? through : session.get())->send(std::move(request), [&](HttpResult r) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            result = std::move(r);
        });
        waitUntil([&] { return result.has_value(); });
        return result ? std::move(*result) : HttpResult{};
    }

    // One more request, answered: whatever the worker was told before it
    // (a cancel, say) has been acted on and posted by then, since it takes
    // commands and posts events in order.
    void settle() {
        server.route("GET", "/settle", test::LoopbackRoute{.body = "ok"});
        auto result = fetch(HttpRequest(server.url("/settle")));
        EXPECT_FALSE(result.error.has_value());
        drain();
    }
};

inline std::string patternBody(std::size_t size, unsigned seed = 7) {
    std::string body(size, '\0');
    unsigned state = seed;
    for (auto& c : body) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return body;
}

inline long codeOf(const std::optional<Error>& error) {
    return error && error->domain == kHttpErrorDomain ? error->code : 0;
}

// The reply arrived with `body` when one is given; otherwise it failed with
// `code` and none of its body was handed on.
inline void expectBodyOrFailure(const HttpResult& result, const std::optional<std::string>& body, HttpErrorCode code) {
    if (body) {
        ASSERT_FALSE(result.error) << result.error->text();
        EXPECT_EQ(result.body.size(), body->size());
        EXPECT_TRUE(result.body == *body);
    } else {
        EXPECT_EQ(codeOf(result.error), static_cast<long>(code))
            << (result.error ? result.error->text() : "no error, " + std::to_string(result.body.size()) + " bytes");
        EXPECT_TRUE(result.body.empty());
    }
}

} // namespace quoravel::platform
