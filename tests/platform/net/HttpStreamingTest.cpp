#include "HttpSessionFixture.h"

#include <functional>

namespace quoravel::platform {
namespace {

using test::LoopbackRoute;
using namespace std::chrono_literals;

// Writes down every event of the tasks it serves, checking the thread.
class RecordingDelegate : public HttpTaskDelegate {
public:
    std::vector<std::string> events;
    std::string body;
    std::optional<HttpResponse> response;
    std::optional<std::optional<Error>> completion;
    int completions = 0;
    int chunks = 0;
    ResponseDisposition disposition = ResponseDisposition::Allow;
    std::function<void(HttpTask&)> afterResponse;
    std::function<void(HttpTask&)> afterData;
    std::thread::id mainThread = std::this_thread::get_id();

    ResponseDisposition didReceiveResponse(HttpTask& task, const HttpResponse& r) override {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        events.push_back("response");
        response = r;
        if (afterResponse)
            afterResponse(task);
        return disposition;
    }
    void didReceiveData(HttpTask& task, std::string_view data) override {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        if (events.empty() || events.back() != "data")
            events.push_back("data");
        body.append(data);
        ++chunks;
        if (afterData)
            afterData(task);
    }
    void didComplete(HttpTask&, const std::optional<Error>& error) override {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        events.push_back("complete");
        completion = error;
        ++completions;
    }
    long completionCode() const { return completion ? codeOf(*completion) : -1; }
};

class HttpStreamingTest : public HttpSessionFixture {
protected:
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    std::shared_ptr<HttpTask> start(const std::string& path, Duration timeout = 10s) {
        HttpRequest request(server.url(path));
        request.setTimeout(timeout);
        auto task = session->dataTask(request, delegate);
        task->resume();
        return task;
    }
    void waitForCompletion() {
        waitUntil([&] { return delegate->completions > 0; });
    }
};

TEST_F(HttpStreamingTest, delivery_isResponseThenChunksThenOneCompletion) {
    const std::string body = patternBody(1 << 20);
    server.route("GET", "/big", LoopbackRoute{.headers = {{"X-Kind", "big"}}, .body = body});
    auto task = start("/big");
    waitForCompletion();
    settle();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"response", "data", "complete"}));
    EXPECT_EQ(delegate->completions, 1);
    EXPECT_EQ(delegate->completionCode(), 0);
    EXPECT_EQ(delegate->response->statusCode(), 200);
    EXPECT_EQ(delegate->response->header("x-kind"), "big");
    EXPECT_EQ(delegate->response->expectedContentLength(), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(delegate->body.size(), body.size());
    EXPECT_TRUE(delegate->body == body);
    EXPECT_EQ(task->state(), HttpTaskState::Completed);
    EXPECT_EQ(task->response()->statusCode(), 200);
}

TEST_F(HttpStreamingTest, notResumed_sendsNothing) {
    server.route("GET", "/x", LoopbackRoute{.body = "x"});
    auto task = session->dataTask(HttpRequest(server.url("/x")), delegate);
    settle();
    EXPECT_EQ(server.requestCount(), 1u) << "only the settling request";
    EXPECT_EQ(task->state(), HttpTaskState::Suspended);
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(HttpStreamingTest, emptyBodyAndErrorStatus_stillGiveResponseThenCompletion) {
    server.route("GET", "/gone", LoopbackRoute{.status = 404});
    start("/gone");
    waitForCompletion();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"response", "complete"}));
    EXPECT_EQ(delegate->response->statusCode(), 404);
    EXPECT_EQ(delegate->completionCode(), 0);
}

TEST_F(HttpStreamingTest, failureMidBody_endsWithItsError_afterTheDataThatCame) {
    server.route("GET", "/reset",
                 LoopbackRoute{.body = patternBody(50000), .fault = LoopbackRoute::Fault::ResetMidBody, .faultAfter = 1000});
    start("/reset");
    waitForCompletion();
    EXPECT_EQ(delegate->events.front(), "response");
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_EQ(delegate->completionCode(), static_cast<long>(HttpErrorCode::NetworkConnectionLost));
    EXPECT_LE(delegate->body.size(), 1000u);
}

struct CancelCase {
    const char* name;
    LoopbackRoute route;
    // How the test cancels: "response" returns Cancel from the response
    // callback, "afterResponse" cancels later from the test, "data" cancels
    // from the first chunk, "early" cancels once the server has the request.
    std::string when;
    std::vector<std::string> expectedEvents;
};

class HttpStreamingCancelTest : public HttpStreamingTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(HttpStreamingCancelTest, cancel_deliversExactlyOneCancellationAndNothingAfter) {
    const auto& c = GetParam();
    server.route("GET", "/c", c.route);
    if (c.when == "response")
        delegate->disposition = ResponseDisposition::Cancel;
    if (c.when == "data")
        delegate->afterData = [](HttpTask& task) { task.cancel(); };
    auto task = start("/c");
    if (c.when == "afterResponse") {
        waitUntil([&] { return delegate->response.has_value(); });
        task->cancel();
    }
    if (c.when == "early") {
        waitUntil([&] { return server.requestCount() == 1; });
        task->cancel();
    }
    waitForCompletion();
    task->cancel(); // a second cancel changes nothing
    settle();
    EXPECT_EQ(delegate->events, c.expectedEvents);
    EXPECT_EQ(delegate->completions, 1);
    EXPECT_EQ(delegate->completionCode(), static_cast<long>(HttpErrorCode::Cancelled));
    if (c.when == "data") {
        EXPECT_EQ(delegate->chunks, 1);
    }
    EXPECT_EQ(task->state(), HttpTaskState::Completed);
    EXPECT_EQ(session->runningTaskCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpStreamingCancelTest,
    ::testing::Values(
        CancelCase{"declinedResponse", LoopbackRoute{.body = patternBody(1 << 20)}, "response", {"response", "complete"}},
        CancelCase{"afterResponseBeforeData", LoopbackRoute{.body = "held", .fault = LoopbackRoute::Fault::HoldBody},
                   "afterResponse", {"response", "complete"}},
        CancelCase{"neverAnswered", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer}, "early", {"complete"}},
        CancelCase{"midData", LoopbackRoute{.body = patternBody(4 << 20)}, "data", {"response", "data", "complete"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpStreamingTest, cancel_ofANeverStartedTask_deliversOneCancellation) {
    auto task = session->dataTask(HttpRequest(server.url("/x")), delegate);
    task->cancel();
    EXPECT_TRUE(delegate->events.empty()) << "never from inside cancel()";
    waitForCompletion();
    task->resume();
    settle();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"complete"}));
    EXPECT_EQ(delegate->completionCode(), static_cast<long>(HttpErrorCode::Cancelled));
    EXPECT_EQ(server.requestCount(), 1u) << "only the settling request";
}

TEST_F(HttpStreamingTest, suspendAndResume_loseNoBytes) {
    const std::string body = patternBody(2 << 20);
    server.route("GET", "/big", LoopbackRoute{.body = body});
    bool suspended = false;
    std::shared_ptr<HttpTask> task;
    delegate->afterData = [&](HttpTask& t) {
        if (!suspended) {
            suspended = true;
            t.suspend();
            EXPECT_EQ(t.state(), HttpTaskState::Suspended);
            // Resume from a later turn of the loop.
            loop().post([&t] { t.resume(); });
        }
    };
    task = start("/big");
    waitForCompletion();
    EXPECT_EQ(delegate->completionCode(), 0);
    EXPECT_TRUE(delegate->body == body);
}

TEST_F(HttpStreamingTest, suspended_theIdleTimeOutDoesNotRun_resumedItRunsAgain) {
    // A little of the body, then silence: nothing but the idle time-out can
    // end the task (a whole body on loopback can end it before a suspension
    // reaches the worker on a busy machine).
    const std::string body = patternBody(1 << 20);
    server.route("GET", "/stalls",
                 LoopbackRoute{.body = body, .fault = LoopbackRoute::Fault::StallAfter, .faultAfter = 64 << 10});
    server.route("GET", "/slow", LoopbackRoute{.body = "late", .delay = std::chrono::milliseconds(7000)});
    bool suspended = false;
    delegate->afterData = [&](HttpTask& t) {
        if (!suspended) {
            suspended = true;
            t.suspend();
        }
    };
    // Long enough for the first bytes to come even on a loaded machine.
    auto task = start("/stalls", std::chrono::milliseconds(3000));
    ASSERT_TRUE(waitUntil([&] { return suspended; }));
    // More than two time-outs' worth of silence, measured by the server.
    auto slow = fetch(HttpRequest(server.url("/slow")));
    ASSERT_FALSE(slow.error);
    EXPECT_EQ(delegate->completions, 0) << "no time-out while suspended";
    task->resume();
    waitForCompletion();
    EXPECT_EQ(delegate->completionCode(), static_cast<long>(HttpErrorCode::TimedOut)) << "resumed, it times out again";
    EXPECT_EQ(delegate->completions, 1);
    EXPECT_TRUE(std::string_view(body).starts_with(delegate->body)) << "what came is the body's beginning";
}

TEST_F(HttpStreamingTest, delegateGone_cancelsTheTask) {
    server.route("GET", "/big", LoopbackRoute{.body = patternBody(1 << 20)});
    auto task = session->dataTask(HttpRequest(server.url("/big")), delegate);
    delegate.reset();
    task->resume();
    waitUntil([&] { return task->state() == HttpTaskState::Completed; });
    EXPECT_EQ(session->runningTaskCount(), 0u);
}

} // namespace
} // namespace quoravel::platform
