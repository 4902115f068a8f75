/*
 * Exercises the bridge in both directions against a real script runtime: pages call native
 * handlers by name, and native code calls into the page with optional data and an optional
 * callback. Script runs on its own thread while handlers run on the main thread, so a test starts
 * the traffic, waits or settles, and only then reads what the recording handlers and page recorder
 * collected. Most tests share the fixture's bridge. The burst test builds its own from inline
 * script and holds the main loop still, so that it controls when delivery begins.
 */
#include "BridgeTestSupport.h"

#include "bridge/BridgeModule.h"
#include "bridge/ReactBridge.h"
#include "platform/script/ScriptRootHost.h"
#include "platform/script/ScriptRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

namespace quoravel::test {
namespace {

// Ignores renders and keeps error messages, so a test can require that its page ran without a
// script failure.
class NullHost : public platform::ScriptRootHost {
public:
    void scriptDidRender(const json&) override {}
    void scriptDidFail(const platform::ScriptError& error) override { errors.push_back(error.message); }
    std::vector<std::string> errors;
};

class ReactBridgeTest : public BridgeFixture {
public:
    // Runs the "Caller" page, which makes `calls` and records each answer.
    void runCaller(json calls) {
        // Kept in the fixture so the test can read the errors after the page has run. A second
        // call puts a new host here, and the earlier run's errors are no longer reachable through
        // it.
        host_ = std::make_shared<NullHost>();
        bridge().runtime()->runApplication("Caller", {{"calls", std::move(calls)}}, host_);
    }
    std::shared_ptr<NullHost> host_;
};

TEST_F(ReactBridgeTest, pageCall_runsHandlerOnMainThread_andAnswerReachesScriptAsArrayOfOne) {
    auto echo = std::make_shared<RecordingHandler>("echo");
    echo->answer = [](const json& data) { return json{{"echoed", data}}; };
    auto silent = std::make_shared<RecordingHandler>("silent_answer");
    // A default json is null, which stands for a handler with nothing to return. The page's
    // callback must still run, with one null argument.
    silent->answer = [](const json&) { return json(); };
    bridge().registerHandler(echo);
    bridge().registerHandler(silent);

    // The calls get indexes 0, 1 and 2 in this order. Index 2 names no registered handler, so
    // answers are expected for 0 and 1 alone.
    runCaller(json::array({{{"name", "echo"}, {"data", {{"type", "info"}}}},
                           {{"name", "silent_answer"}, {"data", nullptr}},
                           {{"name", "nobody_has_this"}, {"data", {{"x", 1}}}}}));
    // Two answers are all that can be waited for. The settling afterwards gives a wrong third one
    // time to arrive before the exact count is checked.
    ASSERT_TRUE(waitForRecords("answer", 2));
    settle();

    ASSERT_EQ(echo->calls.size(), 1u);
    EXPECT_TRUE(echo->calls[0].onMainThread);
    EXPECT_TRUE(echo->calls[0].hadCallback);
    EXPECT_EQ(echo->calls[0].data, json({{"type", "info"}}));
    ASSERT_EQ(silent->calls.size(), 1u);
    EXPECT_TRUE(silent->calls[0].data.is_null());

    auto answers = records("answer");
    ASSERT_EQ(answers.size(), 2u) << "an unknown name is dropped and its callback never runs";
    EXPECT_EQ(answers[0]["index"], 0);
    // What the handler returns becomes the one element of the argument list: the data {"type":
    // "info"} comes back as [{"echoed": {"type": "info"}}].
    EXPECT_EQ(answers[0]["args"], json::array({{{"echoed", {{"type", "info"}}}}}));
    EXPECT_EQ(answers[1]["index"], 1);
    EXPECT_EQ(answers[1]["args"], json::array({nullptr})) << "an answer of none is one null";
    EXPECT_TRUE(host_->errors.empty());
}

TEST_F(ReactBridgeTest, registerTwiceUnderOneName_keepsTheLaterHandler) {
    auto first = std::make_shared<RecordingHandler>("twice");
    auto second = std::make_shared<RecordingHandler>("twice");
    bridge().registerHandler(first);
    bridge().registerHandler(second);
    EXPECT_EQ(bridge().handler("twice"), second);
    // The test registered nothing under this name, so finding a handler shows that the bridge
    // brought it along itself.
    EXPECT_NE(bridge().handler("callback"), nullptr) << "every bridge answers pages from its creation";

    runCaller(json::array({{{"name", "twice"}, {"data", 1}}}));
    settle();
    ASSERT_TRUE(waitUntil([&] { return second->calls.size() == 1; }));
    EXPECT_TRUE(first->calls.empty());
}

TEST_F(ReactBridgeTest, callsIntoPage_useShapesAndReferencesInOrder_andAnswersRunTheirCallbackOnce) {
    // Slots are indexed by the number given to keep. Slot 0 stays unused because the first call
    // has a callback of its own that fails the test.
    std::vector<json> answered(4);
    std::vector<int> runs(4, 0);
    auto keep = [&](int i) {
        // The number is copied because it is a parameter of keep, which has returned by the time
        // the page answers. The two vectors are shared by reference and live until the test ends.
        return [&, i](json answer) {
            answered[i] = std::move(answer);
            ++runs[i];
        };
    };
    // Only the second call is answered, with {"success": true}; the third
    // gets an answer without "data".
    setPageAnswer([](const json& call) -> json {
        // The call's own number picks the reply: 1 gets data, 2 gets an answer whose "data" is
        // left out, and a null return means the page does not answer.
        int n = call["data"]["n"];
        if (n == 1)
            return {{"data", {{"success", true}}}};
        if (n == 2)
            return {{"omit", true}};
        return json();
    });
    bridge().callHandler("numbered", json{{"n", 0}}, [](json) { FAIL() << "the page never answers this one"; });
    bridge().callHandler("numbered", json{{"n", 1}}, keep(1));
    bridge().callHandler("numbered", json{{"n", 2}}, keep(2));
    // References count up from 0, so the three calls above took 0, 1 and 2.
    EXPECT_EQ(bridge().nextCallbackReference(), 3);
    bridge().callHandler("plain", json{{"n", 9}});
    // A callback is given but no data. No reference is taken for it, so no answer can find its way
    // back and slot 3 must stay untouched.
    bridge().callHandler("bare", std::nullopt, keep(3));
    EXPECT_EQ(bridge().nextCallbackReference(), 3) << "only calls with data and a callback take a reference";

    // This was the last call made, so its arrival is the sign that the earlier ones have been sent
    // too.
    ASSERT_TRUE(waitForPushes("bare", 1));
    settle();
    auto numbered = pushes("numbered");
    ASSERT_EQ(numbered.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The shape follows from what was passed: 3 for data with a callback, 2 for data alone, 1
        // for the bare name.
        EXPECT_EQ(numbered[i]["shape"], 3);
        // The reference travels as text, "0" and not 0, which matters for the wrong-shape answers
        // at the end.
        EXPECT_EQ(numbered[i]["ref"], std::to_string(i));
    }
    auto plain = pushes("plain");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0]["shape"], 2);
    EXPECT_EQ(plain[0]["data"], json({{"n", 9}}));
    auto bare = pushes("bare");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0]["shape"], 1);

    ASSERT_TRUE(waitUntil([&] { return runs[1] == 1 && runs[2] == 1; }));
    EXPECT_EQ(answered[1], json({{"success", true}}));
    EXPECT_TRUE(answered[2].is_null()) << "an answer without data runs the callback with none";
    EXPECT_EQ(runs[3], 0) << "a callback without data is never kept";
    // Three callbacks were stored and the two answered ones were removed when they ran, which
    // leaves reference 0.
    EXPECT_EQ(bridge().callbackHandler().waitingCount(), 1u) << "the unanswered first call stays";

    // The same answer again, and answers of the wrong shape, do nothing.
    auto& handler = bridge().callbackHandler();
    // Reference "1" was used up by its first answer, so a second run would raise runs[1] to 2.
    handler.handle(json{{"ref", "1"}, {"data", {{"success", false}}}}, {});
    // Callback 0 is still waiting, so accepting the number 0, or the bare string below, in place
    // of a "ref" string would run it and fail the test.
    handler.handle(json{{"ref", 0}}, {});
    handler.handle(json("0"), {});
    handler.handle(json(), {});
    EXPECT_EQ(runs[1], 1);
    EXPECT_EQ(handler.waitingCount(), 1u);
}

TEST_F(ReactBridgeTest, secondBridge_takesOverPageCalls_andGoingAway_leavesPageCallsDropped) {
    auto firstHandler = std::make_shared<RecordingHandler>("probe");
    bridge().registerHandler(firstHandler);

    platform::ScriptRuntimeConfiguration configuration;
    configuration.bundlePath = bridgeFixture("main.jsbundle");
    auto second = bridge::ReactBridge::create(bridge::ReactBridge::makeRuntime(std::move(configuration)));
    auto secondHandler = std::make_shared<RecordingHandler>("probe");
    second->registerHandler(secondHandler);
    // Page calls now land on this bridge, so it needs the recorders as well for a page's reports
    // to be noted.
    page.installRecorders(*second);

    // The first bridge's page calls; the bridge made last receives it.
    runCaller(json::array({{{"name", "probe"}, {"data", "from the first runtime"}}}));
    ASSERT_TRUE(waitUntil([&] { return secondHandler->calls.size() == 1; }));
    EXPECT_EQ(secondHandler->calls[0].data, "from the first runtime");
    EXPECT_TRUE(firstHandler->calls.empty());

    // With the last bridge gone nobody serves the module: calls are dropped.
    second.reset();
    // Counted after the second bridge is gone, so whatever it recorded earlier does not disturb
    // the comparison.
    std::size_t recorded = page.recorder().calls.size();
    runCaller(json::array({{{"name", "probe"}, {"data", "after"}}}));
    // The condition is never true, so the loop runs for the full 300 ms. A dropped call leaves no
    // event to wait for.
    loop().runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(firstHandler->calls.empty());
    EXPECT_EQ(page.recorder().calls.size(), recorded);
}

// A page's burst of calls, through the real runtime and module: every call
// is on its way to the main loop before the loop runs; they reach their
// handler in order, a slice a turn, with the loop's posted work and timers
// running between slices.
class ReactBridgeBurstTest : public RunLoopFixture {};

TEST_F(ReactBridgeBurstTest, burstOfPageCalls_reachesTheHandlerInSlices_andTheLoopsOtherWorkRunsBetween) {
    // Must be larger than what one turn delivers, or the checks that other work ran before the
    // burst ended could not hold.
    constexpr std::size_t burst = 500;
    // Set by the log sink while the main thread polls it without running its loop, hence atomic.
    std::atomic<bool> sent{false};
    platform::ScriptRuntimeConfiguration configuration;
    // The log line comes after the loop of calls, so seeing it means that all of them have been
    // made.
    configuration.bundleSource = R"JS(
        const Bridge = NativeModules.BridgeModule;
        Quoravel.registerComponent('Burst', function (props) {
            for (let n = 0; n < props.count; n++)
                Bridge.callHandler('log', { n: n }, null);
            console.log('burst sent');
            return Quoravel.createElement('View', {});
        });
    )JS";
    configuration.logSink = [&sent](platform::ScriptLogLevel, const std::string& line) {
        if (line.find("burst sent") != std::string::npos)
            sent = true;
    };
    auto bridge = bridge::ReactBridge::create(bridge::ReactBridge::makeRuntime(std::move(configuration)));
    auto log = std::make_shared<RecordingHandler>("log");
    bridge->registerHandler(log);
    auto host = std::make_shared<NullHost>();
    bridge->runtime()->runApplication("Burst", {{"count", burst}}, host);
    // The script runs on its own thread; the main loop stays still meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Sleeps instead of running the loop, so the whole burst piles up undelivered. The deadline
    // only ends a wait that would otherwise never finish.
    while (!sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(sent) << "the page's script did not run";

    // Empty means the work never ran, which differs from having run when 0 calls had been handled.
    std::optional<std::size_t> seenByTask, seenByTimer;
    // Queued behind the waiting burst. Each notes how many calls were handled before its turn,
    // which would be all 500 if the burst were drained in one go.
    loop().post([&] { seenByTask = log->calls.size(); });
    loop().dispatchAfter(platform::Duration::zero(), [&] { seenByTimer = log->calls.size(); });
    std::size_t turns = 0;
    // The limit of 10 * 500 = 5000 turns makes a stalled delivery fail the size check below
    // instead of looping forever.
    while (log->calls.size() < burst && turns < 10 * burst) {
        loop().runOnce();
        ++turns;
    }
    ASSERT_EQ(log->calls.size(), burst);
    for (std::size_t n = 0; n < burst; ++n)
        ASSERT_EQ(log->calls[n].data, (json{{"n", n}})) << "in the order called";
    ASSERT_TRUE(seenByTask && seenByTimer);
    EXPECT_LT(*seenByTask, burst) << "posted work waited for the whole burst";
    EXPECT_LT(*seenByTimer, burst) << "a timer waited for the whole burst";
    EXPECT_TRUE(host->errors.empty());
}

} // namespace
} // namespace quoravel::test
