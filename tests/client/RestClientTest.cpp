/*
 * Tests RestClient, and LifecycleRestClient with its list of running operations, against the
 * fixture's loopback server. A typical test registers a route, calls send, runs the loop until the
 * Outcome is filled, and then checks both the outcome and what the server received. Replies come
 * through the run loop, so a test has to wait before it reads an Outcome. Request counts on the
 * servers show that a refused call really sent nothing. The tests cover headers and bodies, the
 * login rule, failures, where the access token may go, blocking calls, cancelling, and a client
 * that outlives its loop.
 */
#include "ClientFixture.h"

#include "client/LifecycleRestClient.h"
#include "client/QuoravelURL.h"
#include "client/Request.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/net/HttpError.h"

#include <thread>

namespace quoravel::test {
namespace {

using nlohmann::json;

// Records which callback ran and what it was given. With both flags false no callback has run yet.
// The status and body belong to a success, the error and errorBody to a failure.
struct Outcome {
    bool succeeded = false;
    bool failed = false;
    int status = 0;
    json body;
    std::optional<platform::Error> error;
    std::optional<json> errorBody;
    bool done() const { return succeeded || failed; }
};

class RestClientTest : public ServiceFixture {
protected:
    // Both callbacks write to out by reference, so the Outcome has to live until the call has
    // finished or been cancelled. The returned operation is null when the client doesn't start the
    // call.
    std::shared_ptr<RestOperation> send(RestClient& client, const Request& request, bool requiresLogin, Outcome& out) {
        return client.executeRequest(
            request, requiresLogin,
            [&out](const platform::HttpResponse& response, const json& body) {
                out.succeeded = true;
                out.status = response.statusCode();
                out.body = body;
            },
            [&out](const platform::Error& error, const std::optional<json>& body) {
                out.failed = true;
                out.error = error;
                out.errorBody = body;
            });
    }

    int loginNotifications() const { return *loginCount; }

    // Shared with the observer's callback, which keeps its own reference, so the counter is valid
    // for as long as either of them exists. It must be declared before the observer, whose
    // initialiser copies it.
    std::shared_ptr<int> loginCount = std::make_shared<int>(0);
    platform::ObserverToken loginObserver = platform::NotificationCenter::defaultCenter().addObserver(
        RestClient::RequiresLoginNotification, nullptr, [count = loginCount](const platform::Notification&) { ++*count; });
    std::shared_ptr<RestClient> client = std::make_shared<RestClient>();
};

TEST_F(RestClientTest, defaultHeaders_areSetInOrderUnderTheirNames) {
    AppProperties::setCurrentAccessToken("token-1");
    auto http = RestClient::httpRequest(Request::GET(QuoravelURL("/player/queue/", QuoravelURL::Endpoint::appInternal)));
    ASSERT_TRUE(http);
    std::vector<std::string> names;
    // Names are collected in the order of the entries, so the comparison covers order and
    // completeness as well as presence.
    for (const auto& entry : http->headerEntries())
        names.push_back(entry.name);
    std::vector<std::string> expected{"X-QUORAVEL-ACCESSTOKEN", "X-QUORAVEL-FB-ACCESSTOKEN", "X-QUORAVEL-DEVICE-ID",
                                      "X-QUORAVEL-DEVICE",      "X-QUORAVEL-VERSION",        "X-QUORAVEL-PLATFORM",
                                      "Accept-Encoding",        "X-QUORAVEL-CAPABILITIES"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(http->headerValue("X-QUORAVEL-ACCESSTOKEN"), "token-1");
    // The names above include this header, so it is present with an empty value and not left out.
    EXPECT_EQ(http->headerValue("X-QUORAVEL-FB-ACCESSTOKEN"), "");
    EXPECT_EQ(http->headerValue("X-QUORAVEL-PLATFORM"), "iphone");
    EXPECT_EQ(http->headerValue("X-QUORAVEL-VERSION"), "1.0.0");
    EXPECT_EQ(http->headerValue("X-QUORAVEL-CAPABILITIES"), "tracklist,chapters");
    EXPECT_EQ(http->headerValue("Accept-Encoding"), "gzip");
}

TEST_F(RestClientTest, loggedOut_removesTheTokenHeaderAndSendsTheRest) {
    server.route("GET", "/player/queue/", jsonRoute({{"ok", true}}));
    Outcome out;
    send(*client, Request::GET(QuoravelURL("/player/queue/", QuoravelURL::Endpoint::appInternal)), false, out);
    ASSERT_TRUE(waitUntil([&] { return out.done(); }));
    ASSERT_TRUE(out.succeeded) << out.error->text();
    EXPECT_EQ(out.body, json({{"ok", true}}));
    auto seen = server.lastRequest("/player/queue/");
    ASSERT_TRUE(seen);
    // With no token stored the header is missing altogether. An empty stored token is another
    // case: there the header is set, with an empty value.
    EXPECT_FALSE(seen->hasHeader("X-QUORAVEL-ACCESSTOKEN"));
    EXPECT_EQ(seen->header("X-QUORAVEL-DEVICE-ID"), AppProperties::deviceUUID());
    EXPECT_EQ(seen->header("X-QUORAVEL-PLATFORM"), "iphone");
    EXPECT_EQ(seen->header("X-QUORAVEL-CAPABILITIES"), "tracklist,chapters");
}

TEST_F(RestClientTest, loginRule_withoutTokenPostsOneNotificationAndSendsNothing) {
    Outcome out;
    auto operation = send(*client, Request::GET(QuoravelURL("/me/", QuoravelURL::Endpoint::api)), true, out);
    // The login rule gives back no operation, and the checks below show that it runs neither
    // callback. The notification is the one sign the caller gets, and it has been posted by the
    // time the call returns.
    EXPECT_FALSE(operation);
    EXPECT_EQ(loginNotifications(), 1);
    // Lets the loop run first, so that a callback queued by mistake would show up in the check
    // that follows.
    drain();
    EXPECT_FALSE(out.done());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RestClientTest, loginRule_emptyStoredTokenCountsAsLoggedIn) {
    // An empty string is a stored token all the same. The rule asks whether there is one, not
    // whether it has any text.
    AppProperties::setCurrentAccessToken("");
    server.route("GET", "/me/", jsonRoute({{"key", "/me/"}}));
    Outcome out;
    ASSERT_TRUE(send(*client, Request::GET(QuoravelURL("/me/", QuoravelURL::Endpoint::api)), true, out));
    ASSERT_TRUE(waitUntil([&] { return out.done(); }));
    EXPECT_TRUE(out.succeeded);
    EXPECT_EQ(loginNotifications(), 0);
    // The loopback server drops empty headers; what went out is checked on the request.
    auto http = RestClient::httpRequest(Request::GET(QuoravelURL("/me/", QuoravelURL::Endpoint::api)));
    EXPECT_EQ(http->headerValue("X-QUORAVEL-ACCESSTOKEN"), "");
}

TEST_F(RestClientTest, bodies_jsonAndFormAreEncodedAndDeleteSendsNone) {
    AppProperties::setCurrentAccessToken("t");
    server.route("POST", "/json/", jsonRoute(json::object()));
    server.route("POST", "/form/", jsonRoute(json::object()));
    server.route("DELETE", "/x/favorite/", jsonRoute(json::object()));
    server.route("GET", "/q/", jsonRoute(json::object()));
    Outcome a, b, c, d;
    // Given both a JSON body and form parameters, the request sends the JSON, as the checks on
    // body and content type show.
    send(*client, Request::POST(QuoravelURL("/json/", QuoravelURL::Endpoint::appInternal), json{{"a", 1}}, Request::Parameters{{"f", "g"}}), true, a);
    send(*client, Request::POST(QuoravelURL("/form/", QuoravelURL::Endpoint::appInternal), std::nullopt,
                                Request::Parameters{{"email", "a+b@x.test"}, {"pw", "p&q=r"}}), true, b);
    // The DELETE is given parameters and a JSON body, and the checks below expect neither to reach
    // the server, in the body or in the query.
    send(*client, Request(QuoravelURL("/x/favorite/", QuoravelURL::Endpoint::appInternal), Request::Method::DELETE,
                          Request::Parameters{{"p", "1"}}, json{{"b", 2}}, std::nullopt), true, c);
    send(*client, Request::GET(QuoravelURL("/q/", QuoravelURL::Endpoint::appInternal), Request::Parameters{{"a b", "c&d"}}), true, d);
    // All four calls are under way together, so the wait ends when the last of them is done.
    ASSERT_TRUE(waitUntil([&] { return a.done() && b.done() && c.done() && d.done(); }));
    auto jsonSeen = server.lastRequest("/json/");
    EXPECT_EQ(json::parse(jsonSeen->body), json({{"a", 1}}));
    EXPECT_EQ(jsonSeen->header("Content-Type"), "application/json");
    auto formSeen = server.lastRequest("/form/");
    // Reserved characters inside a value are escaped, or they would split the form: the & and = of
    // "p&q=r" become %26 and %3D, while the & between the two fields stays as it is.
    EXPECT_EQ(formSeen->body, "email=a%2Bb%40x.test&pw=p%26q%3Dr");
    auto deleteSeen = server.lastRequest("/x/favorite/");
    EXPECT_EQ(deleteSeen->method, "DELETE");
    EXPECT_EQ(deleteSeen->body, "");
    EXPECT_EQ(deleteSeen->query, "");
    // On a GET the parameters go into the query, where the space in the name becomes %20 and not a
    // plus sign.
    EXPECT_EQ(server.lastRequest("/q/")->query, "a%20b=c%26d");
}

struct FailureCase {
    const char* name;
    LoopbackRoute route;
    long domainCode;  // RestClient code, or 0 for a transport error
    // What the error callback should receive as the body, empty when the reply holds no JSON that
    // can be used.
    std::optional<json> errorBody;
};

TEST_F(RestClientTest, failures_reachTheErrorCallbackWithTheBodyWhenItIsJson) {
    LoopbackRoute notFound = jsonRoute({{"error", {{"type", "NotFound"}}}}, 404);
    LoopbackRoute html{.status = 500, .body = "<html>oops</html>", .contentType = "text/html"};
    LoopbackRoute plain200{.status = 200, .body = "accepted", .contentType = "text/plain"};
    LoopbackRoute broken200{.status = 200, .body = "{\"a\":", .contentType = "application/json"};
    // The connection is reset after 10 of the 1000 bytes, so the status line says 200 and yet the
    // reply is never complete.
    LoopbackRoute reset{.status = 200, .body = std::string(1000, 'x'), .contentType = "application/json",
                        .fault = LoopbackRoute::Fault::ResetMidBody, .faultAfter = 10};
    // Nested 10,000 deep: refused before anything walks it.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    LoopbackRoute deep200{.status = 200, .body = deep, .contentType = "application/json"};
    LoopbackRoute deep404{.status = 404, .body = deep, .contentType = "application/json"};
    // The status is judged before the body: a 404 or 500 is badStatus whatever it carries, and an
    // unreadable body just means that no errorBody is passed on. With a 200 the same kind of body
    // is itself the failure, notJson.
    const FailureCase cases[] = {
        {"404 with JSON", notFound, RestClient::badStatus, json{{"error", {{"type", "NotFound"}}}}},
        {"200 nested too deep", deep200, RestClient::notJson, std::nullopt},
        {"404 nested too deep", deep404, RestClient::badStatus, std::nullopt},
        {"500 with HTML", html, RestClient::badStatus, std::nullopt},
        {"200 not JSON", plain200, RestClient::notJson, std::nullopt},
        {"200 broken JSON", broken200, RestClient::notJson, std::nullopt},
        {"reset", reset, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first three characters of the name make the path, so "404 with JSON" uses /fail/404/
        // and "reset" uses /fail/res/. Cases with the same status share a path, which works
        // because each one sets its route just before sending and waits for the reply before the
        // next begins.
        std::string path = "/fail/" + std::string(c.name).substr(0, 3) + "/";
        server.route("GET", path, c.route);
        Outcome out;
        send(*client, Request::GET(QuoravelURL(path, QuoravelURL::Endpoint::api)), false, out);
        ASSERT_TRUE(waitUntil([&] { return out.done(); }));
        ASSERT_TRUE(out.failed);
        // For a transport error just the domain is checked, as 0 marks the case and isn't an
        // expected code.
        if (c.domainCode) {
            EXPECT_EQ(out.error->domain, RestClient::errorDomain);
            EXPECT_EQ(out.error->code, c.domainCode);
        } else {
            EXPECT_EQ(out.error->domain, platform::kHttpErrorDomain);
        }
        EXPECT_EQ(out.errorBody, c.errorBody);
    }
}

// A reply past what any call takes (a queue of 200,000 setwaves once took
// the program to gigabytes) fails the call with the HTTP layer's reason,
// refused on its head's word: the server here never sends the body.
TEST_F(RestClientTest, replyPastTheLimit_failsTheCallNamingItTooLarge_beforeItsBodyArrives) {
    // The body is one byte longer than maximumReplyBytes, which puts the test right at the edge of
    // the limit.
    server.route("GET", "/player/queue/",
                 LoopbackRoute{.body = std::string(RestClient::maximumReplyBytes + 1, ' '),
                               .contentType = "application/json",
                               .fault = LoopbackRoute::Fault::HoldBody});
    Outcome out;
    send(*client, Request::GET(QuoravelURL("/player/queue/", QuoravelURL::Endpoint::appInternal)), false, out);
    ASSERT_TRUE(waitUntil([&] { return out.done(); }));
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.error->domain, platform::kHttpErrorDomain);
    EXPECT_EQ(out.error->code, static_cast<long>(platform::HttpErrorCode::ResponseTooLarge));
    EXPECT_NE(out.error->description.find("too large"), std::string::npos) << out.error->description;
    EXPECT_EQ(out.errorBody, std::nullopt);
}

TEST_F(RestClientTest, emptySuccessBody_givesNoJson) {
    server.route("POST", "/empty/", LoopbackRoute{.status = 204, .body = ""});
    Outcome out;
    send(*client, Request::POST(QuoravelURL("/empty/", QuoravelURL::Endpoint::appInternal), json::array()), false, out);
    ASSERT_TRUE(waitUntil([&] { return out.done(); }));
    EXPECT_TRUE(out.succeeded);
    // An empty body with a success status gives a null JSON value. It isn't treated as broken
    // JSON, which would have failed the call.
    EXPECT_TRUE(out.body.is_null());
}

TEST_F(RestClientTest, tokenNeverLeaves_theServiceHostsOrHttps) {
    AppProperties::setCurrentAccessToken("secret-token");
    // A second server plays the foreign host. Its port differs from that of the service hosts, and
    // its request count shows at the end whether anything was sent there.
    LoopbackServer elsewhere{TestCertificates::shared().localhostIdentity()};
    elsewhere.route("GET", "/steal/", jsonRoute(json::object()));
    std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
    struct Case {
        const char* name;
        std::optional<QuoravelURL> url;
    };
    // The first two cases try to change the host through the path. The last two keep the service's
    // own host and port but use plain http or put user information before the host.
    const Case cases[] = {
        {"protocol-relative path", QuoravelURL("//" + other + "/steal/", QuoravelURL::Endpoint::api)},
        {"absolute URL in an encoded path", QuoravelURL("https://" + other + "/steal/%20", QuoravelURL::Endpoint::api)},
        {"plain http link on a service host", QuoravelURL::withUrl(*platform::Url::parse("http://" + host() + "/steal/"))},
        {"userinfo in an encoded path", QuoravelURL("//user@" + host() + "/steal/%20", QuoravelURL::Endpoint::api)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.url) // refused already as a link
            continue;
        Outcome out;
        // Unlike the login rule, this refusal does reach the error callback, though there is no
        // operation to return. The callback comes later through the loop, so a caller can finish
        // its own bookkeeping first.
        EXPECT_FALSE(send(*client, Request::GET(*c.url), false, out));
        EXPECT_FALSE(out.done()) << "callbacks run only after the send has returned";
        ASSERT_TRUE(waitUntil([&] { return out.done(); }));
        ASSERT_TRUE(out.failed);
        EXPECT_EQ(out.error->code, 321);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    // The service's own server must stay untouched as well, since two of the cases name its host.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RestClientTest, tokenDoesNotFollowARedirectOffTheServiceHost) {
    AppProperties::setCurrentAccessToken("secret-token");
    LoopbackServer elsewhere{TestCertificates::shared().localhostIdentity()};
    elsewhere.route("GET", "/steal/", jsonRoute(json::object()));
    LoopbackRoute redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/steal/"}};
    server.route("GET", "/moved/", redirect);

    Outcome out;
    send(*client, Request::GET(QuoravelURL("/moved/", QuoravelURL::Endpoint::api)), false, out);
    ASSERT_TRUE(waitUntil([&] { return out.done(); }));
    EXPECT_TRUE(out.failed) << "a redirect is not a success of the call";
    // The first request did go out, so the failure comes from the redirect reply and not from a
    // refusal to send.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST_F(RestClientTest, executeRequestAndWait_onMainThreadFailsAtOnce) {
    // Replies arrive through the main loop, so a wait that blocked the main thread would hold up
    // the very reply it waits for. The call reports an error at once and sends nothing.
    auto result = client->executeRequestAndWait(Request::GET(QuoravelURL("/x/", QuoravelURL::Endpoint::api)), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, RestClient::waitOnMainThread);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RestClientTest, executeRequestAndWait_offMainThreadReturnsTheReplyOrTheError) {
    server.route("GET", "/ok/", jsonRoute({{"n", 7}}));
    server.route("GET", "/bad/", jsonRoute({{"error", "x"}}, 500));
    // Filled on the worker thread and empty until then. The main thread reads them after finished
    // is true.
    std::optional<platform::Result<json>> ok, bad, loginStopped;
    // The calls block this worker while the main thread keeps running the loop that lets them
    // finish.
    std::thread worker([&] {
        ok = client->executeRequestAndWait(Request::GET(QuoravelURL("/ok/", QuoravelURL::Endpoint::api)), false);
        bad = client->executeRequestAndWait(Request::GET(QuoravelURL("/bad/", QuoravelURL::Endpoint::api)), false);
        loginStopped = client->executeRequestAndWait(Request::GET(QuoravelURL("/ok/", QuoravelURL::Endpoint::api)), true);
    });
    // Set after the worker has been joined, so once the main thread sees true, all that the worker
    // wrote is visible to it.
    std::atomic<bool> finished{false};
    auto& mainLoop = loop();
    // Joining the worker on the main thread would stop the loop and leave the worker waiting. This
    // extra thread does the join and then wakes the loop.
    std::thread joiner([&] {
        worker.join();
        finished = true;
        mainLoop.post([] {}); // wakes the loop to see it
    });
    bool held = waitUntil([&] { return finished.load(); });
    if (!held) // the worker is stuck: let the process end rather than hang
        std::_Exit(1);
    joiner.join();
    ASSERT_TRUE(*ok);
    EXPECT_EQ(**ok, json({{"n", 7}}));
    ASSERT_FALSE(*bad);
    EXPECT_EQ(bad->error().code, RestClient::badStatus);
    ASSERT_TRUE(*loginStopped);
    // A call stopped by the login rule comes back as a success holding null, not as an error, so a
    // caller has to check for null to tell it from a real reply.
    EXPECT_TRUE((*loginStopped)->is_null());
}

class LifecycleRestClientTest : public RestClientTest {};

TEST_F(LifecycleRestClientTest, releasedClient_cancelsItsCallsAndDropsLateReplies) {
    LoopbackRoute slow = jsonRoute({{"late", true}});
    // The delay keeps both calls running when the client is released.
    slow.delay = std::chrono::milliseconds(300);
    server.route("GET", "/slow/", slow);
    auto lifecycle = std::make_shared<LifecycleRestClient>();
    Outcome a, b;
    auto first = send(*lifecycle, Request::GET(QuoravelURL("/slow/", QuoravelURL::Endpoint::api)), false, a);
    auto second = send(*lifecycle, Request::GET(QuoravelURL("/slow/", QuoravelURL::Endpoint::api)), false, b);
    ASSERT_EQ(lifecycle->executingOperations().size(), 2u);
    // This drops the one reference the test holds, and the checks below rely on the client being
    // destroyed here. The operations survive it, as first and second hold them, so they can still
    // be asked whether they were cancelled.
    lifecycle.reset();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_TRUE(second->isCancelled());
    // Give the replies time to arrive; neither reaches the screen.
    loop().runUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_FALSE(a.done());
    EXPECT_FALSE(b.done());
}

TEST_F(LifecycleRestClientTest, completions_removeExactlyTheirOwnEntryBeforeTheCallback) {
    auto lifecycle = std::make_shared<LifecycleRestClient>();
    for (int i = 0; i < 3; ++i) {
        LoopbackRoute route = jsonRoute({{"i", i}});
        // The delays are 300, 200 and 100 milliseconds for i of 0, 1 and 2.
        route.delay = std::chrono::milliseconds(300 - 100 * i);
        server.route("GET", "/r" + std::to_string(i) + "/", route);
    }
    std::vector<int> order;
    std::vector<std::shared_ptr<RestOperation>> ops;
    // Replies are handled while the loop runs in waitUntil below, so ops is complete by the time a
    // callback reads ops[i]. The callback takes a raw pointer, since a shared one would let the
    // client's own callback keep it alive.
    for (int i = 0; i < 3; ++i)
        ops.push_back(lifecycle->executeRequest(
            Request::GET(QuoravelURL("/r" + std::to_string(i) + "/", QuoravelURL::Endpoint::api)), false,
            [&, i, raw = lifecycle.get()](const platform::HttpResponse&, const json&) {
                // Added before the count is checked, so that this completion is included: the
                // first callback expects 3 - 1 = 2 operations still listed, the last one 0.
                order.push_back(i);
                for (const auto& op : raw->executingOperations())
                    EXPECT_NE(op, ops[i]) << "entry still listed when its callback runs";
                EXPECT_EQ(raw->executingOperations().size(), 3 - order.size())
                    << "a completion removes its own entry and no other";
            },
            {}));
    // The delays make the replies usually arrive in reverse order; the checks
    // above hold whatever order a loaded machine gives.
    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }));
    EXPECT_TRUE(lifecycle->executingOperations().empty());
}

TEST_F(LifecycleRestClientTest, loginRule_leavesTheListAsItWas) {
    auto lifecycle = std::make_shared<LifecycleRestClient>();
    Outcome out;
    // No operation was started, so there must be no entry either. One left behind would stay, as
    // no completion would come to remove it.
    EXPECT_FALSE(send(*lifecycle, Request::GET(QuoravelURL("/me/", QuoravelURL::Endpoint::api)), true, out));
    EXPECT_TRUE(lifecycle->executingOperations().empty());
    EXPECT_EQ(loginNotifications(), 1);
}

} // namespace
} // namespace quoravel::test

namespace quoravel::test {
namespace {

// The process-wide client outlives a run loop (each test has one of its
// own): once the loop its session answered on has ended, it sends through
// the loop that is main now instead of through a session that sends nothing.
TEST_F(RestClientTest, clientOutlivingItsLoop_sendsThroughTheNextOne) {
    server.route("GET", "/player/queue/", jsonRoute({{"ok", true}}));
    const auto request = Request::GET(QuoravelURL("/player/queue/", QuoravelURL::Endpoint::appInternal));
    {
        // This loop is main just for the inner block. The scope is declared after it and so ends
        // before the loop is destroyed.
        platform::RunLoop earlier;
        platform::MainRunLoopScope scope(earlier);
        Outcome out;
        send(*client, request, false, out);
        // Waits on the inner loop and not through the fixture's waitUntil, because the reply is
        // delivered to the loop that is main now.
        ASSERT_TRUE(earlier.runUntil([&] { return out.done(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(out.succeeded);
    }
    Outcome out;
    // The same client and the same request are used again. The inner loop is gone by now, so this
    // succeeds only if the client moves to the fixture's loop.
    send(*client, request, false, out);
    ASSERT_TRUE(waitUntil([&] { return out.done(); }));
    EXPECT_TRUE(out.succeeded);
    EXPECT_EQ(out.body, json({{"ok", true}}));
}

} // namespace
} // namespace quoravel::test
