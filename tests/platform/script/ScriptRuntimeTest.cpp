#include "ScriptTestSupport.h"

#include "platform/foundation/Url.h"
#include "platform/net/HttpSession.h"
#include "support/FifoGuard.h"
#include "support/LoopbackServer.h"
#include "support/TempDirectory.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace std::chrono_literals;
using nlohmann::json;
using quoravel::platform::ScriptError;
using quoravel::platform::ScriptRuntime;

namespace quoravel::test {
namespace {

// A runaway turn is cut after this much of its thread's processor time;
// taken by the first runtime of the process, so it holds for every page of
// this program. Several times what the honest turns here take (thousands of
// levels, 100,000 siblings) under AddressSanitizer. Under ThreadSanitizer the
// tests of the limit are skipped (below), and the test programs' own limit
// stands.
#if !defined(__SANITIZE_THREAD__)
const bool timeLimitSet = (ScriptRuntime::setExecutionTimeLimit(10s), true);
#endif
// The limit counts processor time: on a busy machine a runaway turn reaches
// it long after as much time has passed on the clock.
constexpr auto runawayStopped = 60s;

using ScriptRuntimeTest = ScriptRuntimeFixture;

TEST_F(ScriptRuntimeTest, registeredComponent_runs_rendersTreeAndCallsNativeModuleOffMainThread) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Echo", {{"greeting", "world"}}, host);

    ASSERT_TRUE(waitUntil([&] { return !host->renders.empty(); }));
    const json& tree = host->renders.front();
    EXPECT_EQ(tree["type"], "View");
    EXPECT_EQ(tree["props"]["testID"], "echo-root");
    EXPECT_EQ(tree["props"]["style"]["flexDirection"], "column");
    ASSERT_EQ(tree["children"].size(), 1u);
    const json& text = tree["children"][0];
    EXPECT_EQ(text["type"], "Text");
    ASSERT_EQ(text["children"].size(), 2u);
    EXPECT_EQ(text["children"][0], json({{"type", "#text"}, {"props", {{"text", "Hello "}}}, {"children", json::array()}}));
    EXPECT_EQ(text["children"][1]["props"]["text"], "world");

    const BridgeCall* echo = waitForCall("echo");
    ASSERT_NE(echo, nullptr);
    EXPECT_FALSE(echo->arrivedOnMainThread);
    EXPECT_EQ(echo->data, json({{"greeting", "world"}}));
    ASSERT_TRUE(echo->callback);
    // The callback takes one array; its elements are the script function's arguments.
    platform::ScriptCallback copy = echo->callback;
    copy(json::array({{{"answer", 42}}}));
    echo->callback(json::array({"second call is ignored"}));
    const BridgeCall* answer = waitForCall("echo_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->data, json({{"answer", json::array({{{"answer", 42}}})}}));
    loop().runUntil([] { return false; }, 100ms);
    EXPECT_EQ(countCalls("echo_answer"), 1u);
    EXPECT_TRUE(host->errors.empty());
}

TEST_F(ScriptRuntimeTest, callsIntoScriptModule_arriveInOrderInEveryShape) {
    auto runtime = ScriptRuntime::create(configuration());
    constexpr int count = 30;
    for (int i = 0; i < count; ++i) {
        switch (i % 3) {
        case 0: runtime->callFunction("ReactBridgeJavascriptModule", "callHandler", json::array({"n" + std::to_string(i)})); break;
        case 1: runtime->callFunction("ReactBridgeJavascriptModule", "callHandler", json::array({"n" + std::to_string(i), {{"i", i}}})); break;
        case 2: runtime->callFunction("ReactBridgeJavascriptModule", "callHandler", json::array({"n" + std::to_string(i), {{"i", i}}, std::to_string(i)})); break;
        }
    }
    ASSERT_TRUE(waitUntil([&] { return calls().size() == count; }));
    for (int i = 0; i < count; ++i) {
        const auto& call = calls()[i];
        SCOPED_TRACE(i);
        switch (i % 3) {
        case 0:
            EXPECT_EQ(call.name, "page_received");
            EXPECT_EQ(call.data, json({{"name", "n" + std::to_string(i)}, {"data", "none"}}));
            break;
        case 1:
            EXPECT_EQ(call.name, "page_received");
            EXPECT_EQ(call.data["data"], json({{"i", i}}));
            break;
        case 2:
            // The page answers a call that carries a reference through "callback".
            EXPECT_EQ(call.name, "callback");
            EXPECT_EQ(call.data, json({{"ref", std::to_string(i)}, {"data", {{"received", "n" + std::to_string(i)}}}}));
            break;
        }
    }
    // An unknown module is logged, not an error of the page.
    runtime->callFunction("NoSuchModule", "go", json::array());
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& line : logLines())
            if (line.find("NoSuchModule.go") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_FALSE(runtime->lastError());
}

TEST_F(ScriptRuntimeTest, timers_fireOnceRepeatAndClear) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Timers", json::object(), host);
    const BridgeCall* timeout = waitForCall("timeout");
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->data["args"], json::array({"x", 2}));
    EXPECT_GE(timeout->data["elapsed"].get<double>(), 29);
    const BridgeCall* done = waitForCall("interval_done");
    ASSERT_NE(done, nullptr);
    // Cleared at the third tick: the 50 ms wait after it saw no fourth.
    EXPECT_EQ(done->data["ticks"], 3);
    EXPECT_EQ(countCalls("cancelled_timer_fired"), 0u);
    EXPECT_TRUE(host->errors.empty());
}

TEST_F(ScriptRuntimeTest, touchableHandler_dispatchedEvent_runsScriptAndRerenders) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    long tag = runtime->runApplication("Counter", json::object(), host);
    ASSERT_TRUE(waitUntil([&] { return host->renders.size() == 1; }));
    json handler = host->renders[0]["props"]["onPress"];
    ASSERT_TRUE(handler.contains("$handler"));
    runtime->dispatchEvent(tag, handler["$handler"].get<long>(), {{"x", 3}});
    ASSERT_TRUE(waitUntil([&] { return host->renders.size() == 2; }));
    EXPECT_EQ(host->renders[1]["children"][0]["children"][0]["props"]["text"], "Count 1");
    const BridgeCall* pressed = waitForCall("pressed");
    ASSERT_NE(pressed, nullptr);
    EXPECT_EQ(pressed->data, json({{"count", 1}, {"event", {{"x", 3}}}}));

    // The first render's handler is gone once the page rendered again.
    runtime->dispatchEvent(tag, handler["$handler"].get<long>(), json::object());
    json current = host->renders[1]["props"]["onPress"];
    EXPECT_NE(current, handler);
    runtime->dispatchEvent(tag, current["$handler"].get<long>(), json::object());
    ASSERT_TRUE(waitUntil([&] { return host->renders.size() == 3; }));
    EXPECT_EQ(host->renders[2]["children"][0]["children"][0]["props"]["text"], "Count 2");

    // A stopped root hears nothing more.
    runtime->stopApplication(tag);
    runtime->dispatchEvent(tag, host->renders[2]["props"]["onPress"]["$handler"].get<long>(), json::object());
    loop().runUntil([] { return false; }, 100ms);
    EXPECT_EQ(host->renders.size(), 3u);
    EXPECT_EQ(countCalls("pressed"), 2u);
}

TEST_F(ScriptRuntimeTest, placedNativeComponent_eventHandler_reachesScript) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    long tag = runtime->runApplication("AdPage", json::object(), host);
    ASSERT_TRUE(waitUntil([&] { return !host->renders.empty(); }));
    const json& ad = host->renders[0]["children"][0];
    EXPECT_EQ(ad["type"], "NativeAdView");
    EXPECT_EQ(ad["children"][0]["props"], json({{"elementType", "title"}, {"tappable", true}}));
    json event = {{"success", 0}, {"error", "no fill"}};
    runtime->dispatchEvent(tag, ad["props"]["onAdLoad"]["$handler"].get<long>(), event);
    const BridgeCall* loaded = waitForCall("ad_loaded");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->data, event);
}

TEST_F(ScriptRuntimeTest, wrongShapedNativeArguments_throwTypeErrorIntoScript) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication("BadCall", json::object(), host);
    const BridgeCall* bad = waitForCall("bad_call");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->data["name"], "TypeError");
    EXPECT_EQ(bad->data["message"], "BridgeModule.callHandler: argument 1 must be a string");
    loop().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(countCalls("bad_call_passed"), 0u);
    EXPECT_EQ(countCalls("bad_call_callback_ran"), 0u);
    // Only the shaped report itself reached native code.
    EXPECT_EQ(calls().size(), 1u);
}

TEST(NativeModuleShape, argumentsAgainstKinds) {
    using K = platform::ArgumentKind;
    struct Case {
        std::vector<K> kinds;
        json arguments;
        std::string error;
    };
    const Case cases[] = {
        {{K::String, K::Json, K::Callback}, json::array({"a", nullptr, {{"$callback", 1}}}), ""},
        {{K::String, K::Json, K::Callback}, json::array({"a"}), ""},
        {{K::String, K::Json, K::Callback}, json::array(), "m takes 3 arguments, got 0"},
        {{K::String, K::Json, K::Callback}, json::array({"a", 1, 2}), "m: argument 3 must be a function"},
        {{K::String, K::Json, K::Callback}, json::array({"a", {{"$callback", 1}}}), "m: argument 2 must be a JSON value"},
        {{K::Number, K::Boolean}, json::array({1.5, true}), ""},
        {{K::Number, K::Boolean}, json::array({"1", true}), "m: argument 1 must be a number"},
        {{K::Object, K::Array}, json::array({json::object(), json::array()}), ""},
        {{K::Object, K::Array}, json::array({json::array(), json::array()}), "m: argument 1 must be an object"},
        {{K::String}, json::array({"a", "extra"}), "m takes 1 arguments, got 2"},
        {{K::String}, json::array({"a", {{"$callback", 4}}}), ""},
        {{K::String}, json::object(), "m: unreadable arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(platform::NativeModule::shapeError("m", c.kinds, c.arguments), c.error);
    }
}

struct ErrorCase {
    const char* component;
    ScriptError::Kind kind;
    const char* message;
    const char* stackHas;
};

class ScriptErrorTest : public ScriptRuntimeFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ScriptErrorTest, pageError_isLoggedAndReachesHost_runtimeLivesOn) {
    const ErrorCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    // The engine interrupts a running loop with a signal, which ThreadSanitizer
    // holds back until the thread next enters an intercepted call: a loop with
    // none is never interrupted there.
    if (c.kind == ScriptError::Kind::TimeLimit)
        GTEST_SKIP() << "signal delivery is deferred under ThreadSanitizer";
#endif
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication(c.component, json::object(), host);
    ASSERT_TRUE(waitUntil([&] { return !host->errors.empty(); },
                          c.kind == ScriptError::Kind::TimeLimit ? runawayStopped : 10s));
    const ScriptError& error = host->errors.front();
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_NE(error.stack.find(c.stackHas), std::string::npos) << error.stack;
    ASSERT_TRUE(runtime->lastError());
    bool logged = false;
    for (const auto& line : logLines())
        logged = logged || line.find(c.message) != std::string::npos;
    EXPECT_TRUE(logged);
    // The runtime still answers.
    runtime->callFunction("ReactBridgeJavascriptModule", "callHandler", json::array({"still_alive"}));
    ASSERT_NE(waitForCall("page_received"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptErrorTest,
    ::testing::Values(ErrorCase{"Thrower", ScriptError::Kind::Exception, "Error: page exploded", "deeper"},
                      ErrorCase{"Rejecter", ScriptError::Kind::RejectedPromise, "RangeError: async page failed", ""},
                      ErrorCase{"Runaway", ScriptError::Kind::TimeLimit, "time limit", ""},
                      ErrorCase{"TimerThrows", ScriptError::Kind::Exception, "TypeError", ""},
                      ErrorCase{"NotRegistered", ScriptError::Kind::Exception, "no component registered as \"NotRegistered\"", ""},
                      ErrorCase{"UnhandledFetch", ScriptError::Kind::RejectedPromise, "fetch refused", ""},
                      ErrorCase{"CatchThrows", ScriptError::Kind::RejectedPromise, "Error: drawing the failure failed", ""}),
    [](const auto& info) { return std::string(info.param.component); });

TEST_F(ScriptRuntimeTest, handledRejectionsOfFetches_areNoError) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication("HandledFetch", json::object(), host);
    ASSERT_TRUE(waitUntil([&] { return countCalls("handled") == 4; }));
    loop().runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(host->errors.empty()) << host->errors[0].text();
    EXPECT_FALSE(runtime->lastError());
}

TEST_F(ScriptRuntimeTest, bundleSyntaxError_isReportedWithLocation_componentsThenFail) {
    auto config = configuration();
    config.bundlePath.reset();
    config.bundleSource = "Quoravel.registerComponent('Early', function () {});\nfunction broken( {\n";
    auto runtime = ScriptRuntime::create(std::move(config));
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Early", json::object(), host);
    ASSERT_TRUE(waitUntil([&] { return host->errors.size() == 2; }));
    EXPECT_EQ(host->errors[0].kind, ScriptError::Kind::Bundle);
    EXPECT_NE(host->errors[0].message.find("SyntaxError"), std::string::npos);
    EXPECT_NE(host->errors[0].message.find("(bundle.js:3:"), std::string::npos) << host->errors[0].message;
    // Nothing of a bundle that did not parse ran.
    EXPECT_NE(host->errors.back().message.find("no component registered as \"Early\""), std::string::npos);
}

// No bundle to read, or something at its path that is no file: the runtime
// runs without one (a FIFO there once held its thread in open() for good).
TEST_F(ScriptRuntimeTest, missingOrUnreadableBundle_runtimeRunsWithoutOne) {
    TempDirectory folder;
    FifoGuard fifo(folder.path() / "fifo.jsbundle");
    std::filesystem::create_directory(folder.path() / "folder.jsbundle");
    for (const auto& path : {scriptFixture("no-such.jsbundle"), fifo.path(), folder.path() / "folder.jsbundle"}) {
        SCOPED_TRACE(path.filename().string());
        auto config = configuration();
        config.bundlePath = path;
        auto runtime = ScriptRuntime::create(std::move(config));
        auto host = std::make_shared<RecordingRootHost>();
        runtime->runApplication("Echo", json::object(), host);
        ASSERT_TRUE(waitUntil([&] { return !host->errors.empty(); }));
        EXPECT_NE(host->errors[0].message.find("no component registered"), std::string::npos);
    }
}

TEST_F(ScriptRuntimeTest, destroyedRuntime_dropsLateCallbacksAndPendingWork) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Echo", {{"greeting", "x"}}, host);
    runtime->runApplication("Timers", json::object(), host);
    ASSERT_NE(waitForCall("echo"), nullptr);
    platform::ScriptCallback late = waitForCall("echo")->callback;
    runtime.reset();
    late(json::array({1}));
    loop().runUntil([] { return false; }, 100ms);
    EXPECT_EQ(countCalls("echo_answer"), 0u);
    EXPECT_EQ(countCalls("interval_done"), 0u);
}

TEST_F(ScriptRuntimeTest, treeOrArgumentNestedPastTheLimit_refusedInThePage_asItsError_runtimeLivesOn) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    // 3,000 elements once overflowed the main thread's stack.
    runtime->runApplication("Deep", {{"depth", 3000}, {"argumentDepth", 10000}}, host);

    const BridgeCall* argument = waitForCall("deep_argument_refused");
    ASSERT_NE(argument, nullptr);
    EXPECT_EQ(argument->data["name"], "RangeError");
    EXPECT_NE(argument->data["message"].get<std::string>().find("nested deeper than"), std::string::npos)
        << argument->data.dump();
    const BridgeCall* render = waitForCall("deep_render_refused");
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->data["name"], "RangeError");
    // The returned tree, uncaught, is the page's error.
    ASSERT_TRUE(waitUntil([&] { return !host->errors.empty(); }));
    EXPECT_NE(host->errors[0].message.find("nested deeper than"), std::string::npos) << host->errors[0].message;
    EXPECT_EQ(countCalls("deep_argument"), 0u);
    EXPECT_EQ(countCalls("deep_render_passed"), 0u);

    // Nesting a page really has passes, and the runtime goes on.
    auto shallow = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Deep", {{"depth", 100}, {"argumentDepth", 200}}, shallow);
    ASSERT_NE(waitForCall("deep_render_passed"), nullptr);
    ASSERT_NE(waitForCall("deep_argument_passed"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !shallow->renders.empty(); }));
    const json* element = &shallow->renders[0];
    for (int level = 1; level < 100; ++level) {
        ASSERT_EQ((*element)["children"].size(), 1u) << level;
        element = &(*element)["children"][0];
    }
    EXPECT_EQ((*element)["props"]["testID"], "bottom");
    EXPECT_TRUE(shallow->errors.empty());
    EXPECT_EQ(host->renders.size(), 0u);
}

TEST_F(ScriptRuntimeTest, treeWithTooManyElements_refusedInThePage_asARangeError_runtimeLivesOn) {
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    // 100,000 siblings once held the main thread for 25 s.
    runtime->runApplication("Wide", {{"count", 100000}}, host);
    const BridgeCall* refused = waitForCall("wide_render_refused");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->data["name"], "RangeError");
    EXPECT_NE(refused->data["message"].get<std::string>().find("more than 20000 elements"), std::string::npos)
        << refused->data.dump();
    ASSERT_TRUE(waitUntil([&] { return !host->errors.empty(); }));
    EXPECT_NE(host->errors[0].message.find("RangeError"), std::string::npos) << host->errors[0].message;
    EXPECT_TRUE(host->renders.empty());

    // A wide tree within the limit passes.
    auto wide = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Wide", {{"count", 2000}}, wide);
    ASSERT_NE(waitForCall("wide_render_passed"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !wide->renders.empty(); }));
    EXPECT_EQ(wide->renders[0]["children"].size(), 2000u);
}

TEST_F(ScriptRuntimeTest, turnStoppedByTheTimeLimit_itsRenderIsDropped_thePageGetsItsError) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "signal delivery is deferred under ThreadSanitizer";
#endif
    auto runtime = ScriptRuntime::create(configuration());
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication("RenderThenRunaway", json::object(), host);
    ASSERT_TRUE(waitUntil([&] { return !host->errors.empty(); }, runawayStopped));
    EXPECT_EQ(host->errors[0].kind, ScriptError::Kind::TimeLimit);
    loop().runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(host->renders.empty()) << host->renders[0].dump();
    // Renders of other turns still arrive.
    auto counter = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Counter", json::object(), counter);
    ASSERT_TRUE(waitUntil([&] { return !counter->renders.empty(); }));
}

// What the process holds: under the sanitizers the engine allocates through
// their malloc, whose quarantine keeps freed memory resident, so what is
// allocated is counted there; otherwise what is resident.
std::size_t memoryInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

TEST_F(ScriptRuntimeTest, pageKeepingMemoryInShortTurns_stoppedPastItsBudget_memoryReturns_bundleRunsAfresh) {
    constexpr std::size_t budget = std::size_t{96} << 20;
    auto config = configuration();
    config.memoryBudget = budget;
    auto runtime = ScriptRuntime::create(std::move(config));
    auto host = std::make_shared<RecordingRootHost>();
    const std::size_t before = memoryInUse();
    // Without a budget the page keeps all of its 400 MB.
    runtime->runApplication("Hoarder", {{"megabytes", 400}}, host);
    ASSERT_TRUE(waitUntil([&] { return !host->errors.empty() || countCalls("hoarded") > 0; }));
    ASSERT_FALSE(host->errors.empty()) << "the page kept " << waitForCall("hoarded")->data.dump() << " MB";
    EXPECT_EQ(host->errors[0].kind, ScriptError::Kind::MemoryBudget);
    EXPECT_NE(host->errors[0].message.find("96 MB"), std::string::npos) << host->errors[0].message;
    EXPECT_EQ(countCalls("hoarded"), 0u);
    // The context went, and its memory with it.
    EXPECT_TRUE(waitUntil([&] { return memoryInUse() < before + budget / 2; }))
        << (memoryInUse() - before) / (1 << 20) << " MB more than before the page";

    // A fresh context runs the bundle for the roots that come after.
    auto counter = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Counter", json::object(), counter);
    ASSERT_TRUE(waitUntil([&] { return !counter->renders.empty(); }));
    runtime->callFunction("ReactBridgeJavascriptModule", "callHandler", json::array({"still_alive"}));
    ASSERT_NE(waitForCall("page_received"), nullptr);
    EXPECT_TRUE(counter->errors.empty());
}

// A clock the test moves, safe to read on the runtime thread.
class SteppedClock final : public platform::Clock {
public:
    platform::TimePoint now() const override { return platform::TimePoint(platform::Duration(ticks_.load())); }
    platform::WallTime wallNow() const override { return platform::WallTime(platform::Duration(ticks_.load())); }
    void advance(platform::Duration by) { ticks_ += by.count(); }

private:
    std::atomic<platform::Duration::rep> ticks_{0};
};

// A page whose script threw at every turn once wrote each error whole, stack
// and all, some 370 KB a second.
TEST_F(ScriptRuntimeTest, pageThrowingEveryTurn_errorWrittenOnceThenCounted_theLogStaysSmall) {
    auto clock = std::make_shared<SteppedClock>();
    auto config = configuration();
    config.timerClock = clock;
    auto runtime = ScriptRuntime::create(std::move(config));
    constexpr int turns = 500;
    for (int i = 0; i < turns; ++i)
        runtime->callFunction("Repeater", "again", json::array());
    runtime->callFunction("Repeater", "other", json::array());
    runtime->callFunction("Repeater", "done", json::array({1}));
    ASSERT_TRUE(waitUntil([&] { return countCalls("repeater_done") == 1; }));

    auto lines = logLines();
    auto indexOf = [&](const std::string& start) {
        auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
        return found == lines.end() ? -1 : static_cast<int>(found - lines.begin());
    };
    auto countStarting = [&](const std::string& start) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    // The first error whole, its repeats said once, then the new error whole.
    EXPECT_EQ(countStarting("Repeater.again: Error: again and again"), 1);
    int first = indexOf("Repeater.again: Error: again and again");
    int counted = indexOf("repeated " + std::to_string(turns - 1) + " more times: Repeater.again: Error: again and again");
    int other = indexOf("Repeater.other: Error: something else");
    ASSERT_GE(first, 0);
    EXPECT_EQ(counted, first + 1);
    EXPECT_EQ(other, first + 2);
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += line.size();
    ASSERT_GE(other, 0);
    // A count's line: a few words and the head of the line counted.
    constexpr std::size_t countLine = 300;
    EXPECT_LE(bytes, lines[first].size() + lines[other].size() + countLine);

    // The same error again later is counted too, and the count said after a
    // while though nothing new comes.
    for (int i = 0; i < 20; ++i)
        runtime->callFunction("Repeater", "again", json::array());
    runtime->callFunction("Repeater", "done", json::array({2}));
    ASSERT_TRUE(waitUntil([&] { return countCalls("repeater_done") == 2; }));
    EXPECT_EQ(logLines().size(), lines.size());
    clock->advance(11s);
    runtime->callFunction("Repeater", "quiet", json::array());
    runtime->callFunction("Repeater", "done", json::array({3}));
    ASSERT_TRUE(waitUntil([&] { return countCalls("repeater_done") == 3; }));
    lines = logLines();
    EXPECT_EQ(countStarting("repeated 20 more times: Repeater.again: Error: again and again"), 1);
    EXPECT_EQ(countStarting("Repeater.again: Error: again and again"), 1);
}

// Renders against frames: on the virtual clock, a frame ends only when the
// test moves time.
class ScriptRenderFrameTest : public ScriptRuntimeFixture {
public:
    ScriptRenderFrameTest() : ScriptRuntimeFixture(ClockKind::Virtual) {}
};

TEST_F(ScriptRenderFrameTest, rendersFasterThanFrames_oneAppliedPerFrame_theLatest_inputAmongThemHandledFirst) {
    auto config = configuration();
    // Arrives on the main loop halfway through a flood of renders, as a
    // touch would; keeps how many renders had been applied then.
    auto host = std::make_shared<RecordingRootHost>();
    auto appliedAtInput = std::make_shared<std::vector<std::size_t>>();
    auto input = std::make_shared<platform::NativeModule>("InputModule");
    input->addMethod("arrive", {}, [main = &loop(), host, appliedAtInput](const json&, platform::ScriptCallback) {
        main->post([host, appliedAtInput] { appliedAtInput->push_back(host->renders.size()); });
    });
    config.modules.push_back(input);
    auto runtime = ScriptRuntime::create(std::move(config));
    long tag = runtime->runApplication("Flood", {{"rows", 300}}, host);

    // The first render of a root is applied at once.
    ASSERT_TRUE(waitUntil([&] { return host->renders.size() == 1; }));
    EXPECT_EQ(host->renders[0]["props"]["render"], 1);
    const json shownFirst = host->renders[0];
    runtime->dispatchEvent(tag, shownFirst["props"]["onFlood"]["$handler"].get<long>(), {{"times", 30}});
    // A touch on what is shown, after the page rendered past it.
    runtime->dispatchEvent(tag, shownFirst["props"]["onPress"]["$handler"].get<long>(), json::object());
    const BridgeCall* flooded = waitForCall("flooded");
    ASSERT_NE(flooded, nullptr) << (host->errors.empty() ? "" : host->errors[0].text());
    EXPECT_EQ(flooded->data["renders"], 31);
    const BridgeCall* pressed = waitForCall("pressed");
    ASSERT_NE(pressed, nullptr);
    EXPECT_EQ(pressed->data["render"], 1) << "the shown render's handler still answers";
    drain();
    // Within the first render's frame nothing more is applied, and the input
    // did not wait behind fifteen renders.
    EXPECT_EQ(host->renders.size(), 1u);
    EXPECT_EQ(*appliedAtInput, std::vector<std::size_t>{1});

    // At the frame's end, the latest tree alone.
    advance(ScriptRuntime::renderFrameInterval);
    ASSERT_EQ(host->renders.size(), 2u);
    EXPECT_EQ(host->renders[1]["props"]["render"], 31);
    EXPECT_EQ(host->renders[1]["children"][0]["children"].size(), 300u);
    EXPECT_EQ(host->renders[1]["children"][0]["children"][299]["children"][0]["children"][0]["props"]["text"],
              "Row 299 of render 31");
    advance(3 * ScriptRuntime::renderFrameInterval);
    EXPECT_EQ(host->renders.size(), 2u) << "nothing was held back";

    // Once the latest is shown, the handlers of what it replaced are gone.
    runtime->dispatchEvent(tag, shownFirst["props"]["onPress"]["$handler"].get<long>(), json::object());
    runtime->dispatchEvent(tag, host->renders[1]["props"]["onPress"]["$handler"].get<long>(), json::object());
    ASSERT_TRUE(waitUntil([&] { return countCalls("pressed") == 2; }));
    std::vector<json> presses;
    for (const auto& call : calls())
        if (call.name == "pressed")
            presses.push_back(call.data["render"]);
    EXPECT_EQ(presses, (std::vector<json>{1, 31}));

    // A render after a quiet frame is applied at once again.
    runtime->dispatchEvent(tag, host->renders[1]["props"]["onFlood"]["$handler"].get<long>(), {{"times", 1}});
    ASSERT_TRUE(waitUntil([&] { return countCalls("flooded") == 2; }));
    drain();
    ASSERT_EQ(host->renders.size(), 3u);
    EXPECT_EQ(host->renders[2]["props"]["render"], 32);

    // A stopped root's held render is dropped with it.
    runtime->dispatchEvent(tag, host->renders[2]["props"]["onFlood"]["$handler"].get<long>(), {{"times", 2}});
    ASSERT_TRUE(waitUntil([&] { return countCalls("flooded") == 3; }));
    drain();
    runtime->stopApplication(tag);
    advance(ScriptRuntime::renderFrameInterval);
    EXPECT_EQ(host->renders.size(), 3u);
}

LoopbackRoute jsonRoute(const json& body) {
    LoopbackRoute route;
    route.body = body.dump();
    route.contentType = "application/json";
    return route;
}

class ScriptFetchTest : public ScriptRuntimeFixture {
public:
    LoopbackServer server{TestCertificates::shared().localhostIdentity()};
    std::string url(const std::string& path) { return "https://localhost:" + std::to_string(server.port()) + path; }

    // The page that fetches `address`, in a runtime of its own whose fetches
    // take at most `limit` bytes and trust the test authority, run until its
    // fetch has ended (one call recorded, "fetch_ok" or "fetch_failed").
    bool fetchOnce(const std::string& address, std::uint64_t limit) {
        platform::HttpSessionConfiguration sessionConfiguration;
        sessionConfiguration.additionalCertificateAuthorities = TestCertificates::shared().authorityCertificate();
        sessionConfiguration.urlCacheUse = platform::UrlCacheUse::None;
        calls().clear();
        auto config = configuration();
        config.fetch.session = std::make_shared<platform::HttpSession>(sessionConfiguration);
        config.fetch.isServiceUrl = [](const platform::Url& url) { return url.host() && *url.host() == "localhost"; };
        config.fetch.maximumResponseBytes = limit;
        fetchRuntime = ScriptRuntime::create(std::move(config));
        fetchHost = std::make_shared<RecordingRootHost>();
        fetchRuntime->runApplication("Fetch", {{"url", address}, {"refused", json::array()}}, fetchHost);
        return waitUntil([&] { return countCalls("fetch_ok") + countCalls("fetch_failed") == 1; });
    }
    std::shared_ptr<ScriptRuntime> fetchRuntime;
    std::shared_ptr<RecordingRootHost> fetchHost;
};

TEST_F(ScriptFetchTest, serviceUrl_fetchedWithDefaultHeaders_othersRefused) {
    server.route("GET", "/api/list", jsonRoute({{"items", {1, 2, 3}}}));
    platform::HttpSessionConfiguration sessionConfiguration;
    sessionConfiguration.additionalCertificateAuthorities = TestCertificates::shared().authorityCertificate();
    sessionConfiguration.plainHttp = platform::PlainHttp::LoopbackOnly;
    auto config = configuration();
    config.fetch.session = std::make_shared<platform::HttpSession>(sessionConfiguration);
    config.fetch.isServiceUrl = [](const platform::Url& url) { return url.host() && *url.host() == "localhost"; };
    config.fetch.defaultHeaders = [] {
        return std::vector<std::pair<std::string, std::string>>{{"X-Quoravel-Token", "secret"}, {"X-Page", "service"}};
    };
    auto runtime = ScriptRuntime::create(std::move(config));
    auto host = std::make_shared<RecordingRootHost>();
    const json refused = json::array({"https://foreign.example/api/list",
                                      "http://localhost:" + std::to_string(server.port()) + "/api/list",
                                      "https://user:pw@localhost:" + std::to_string(server.port()) + "/api/list",
                                      "not a url"});
    runtime->runApplication("Fetch", {{"url", url("/api/list")}, {"refused", refused}}, host);

    const BridgeCall* ok = waitForCall("fetch_ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->data["status"], 200);
    EXPECT_EQ(ok->data["ok"], true);
    EXPECT_EQ(ok->data["type"], "application/json");
    EXPECT_EQ(ok->data["data"], json({{"items", {1, 2, 3}}}));
    auto request = server.lastRequest("/api/list");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("X-Quoravel-Token"), "secret");
    // The service's header wins over the page's own of that name.
    EXPECT_EQ(request->header("X-Page"), "service");

    ASSERT_TRUE(waitUntil([&] { return countCalls("fetch_refused") == refused.size(); }));
    for (const auto& call : calls()) {
        if (call.name == "fetch_refused") {
            EXPECT_NE(call.data["message"].get<std::string>().find("refused"), std::string::npos);
        }
    }
    EXPECT_EQ(countCalls("refused_fetch_answered"), 0u);
    EXPECT_EQ(countCalls("fetch_failed"), 0u);
}

// A reply past the fetch's limit rejects the fetch, naming it too large,
// whether its head announces it or it grows there in chunks; one at the
// limit arrives whole. The page never takes part of a body for the whole.
TEST_F(ScriptFetchTest, replyPastTheLimit_rejectsTheFetch_oneAtTheLimitArrivesWhole) {
    const std::size_t limit = 64 * 1024;
    // Each "item" takes 7 characters with its comma.
    json items = json::array();
    for (std::size_t i = 0; i < (limit - 64) / 7; ++i)
        items.push_back("item");
    std::string atLimit = json{{"items", items}}.dump();
    ASSERT_LE(atLimit.size(), limit);
    atLimit.append(limit - atLimit.size(), ' ');
    LoopbackRoute exact = jsonRoute(json::object());
    exact.body = atLimit;
    server.route("GET", "/api/exact", exact);
    LoopbackRoute over = exact;
    over.body += " ";
    server.route("GET", "/api/over", over);
    LoopbackRoute chunked = over;
    chunked.chunked = true;
    server.route("GET", "/api/chunked", chunked);

    struct Case {
        const char* path;
        bool arrives;
    } cases[] = {{"/api/exact", true}, {"/api/over", false}, {"/api/chunked", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(fetchOnce(url(c.path), limit));
        if (c.arrives) {
            ASSERT_EQ(countCalls("fetch_ok"), 1u);
            EXPECT_EQ(waitForCall("fetch_ok")->data["data"]["items"].size(), items.size());
        } else {
            ASSERT_EQ(countCalls("fetch_failed"), 1u);
            auto message = waitForCall("fetch_failed")->data["message"].get<std::string>();
            EXPECT_NE(message.find("too large"), std::string::npos) << message;
        }
    }
}

// A page tells the listener "couldn't be read" for the fetch's reason
// 'unreadable', and "can't reach" for none. A reply cut short, one with no
// HTTP head and a compressed one that does not decode (or decodes past the
// limit) came from the service: once they failed without a reason, or (the
// compressed ones, handed on as they came) reached the page as bytes it
// could not read. A compressed reply that decodes reaches it decoded.
TEST_F(ScriptFetchTest, failedFetch_isUnreadableWhenTheServiceAnswered_noReasonWhenItWasNeverReached) {
    const std::size_t limit = 64 * 1024;
    const json list = {{"items", {1, 2, 3}}};
    LoopbackRoute cut = jsonRoute(list);
    cut.body.append(4000, ' ');
    cut.fault = LoopbackRoute::Fault::TruncatedBody;
    cut.faultAfter = 10;
    server.route("GET", "/api/cut", cut);
    server.route("GET", "/api/no-head", LoopbackRoute{.body = list.dump() + "\r\n", .fault = LoopbackRoute::Fault::NotHttp});
    server.route("GET", "/api/bad-gzip", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}}, .body = "not gzip at all",
                                                       .contentType = "application/json"});
    server.route("GET", "/api/bomb", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}},
                                                   .body = test::gzipped("[" + std::string(20'000'000, ' ') + "]"),
                                                   .contentType = "application/json"});
    server.route("GET", "/api/gzipped", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}},
                                                      .body = test::gzipped(list.dump()), .contentType = "application/json"});
    const std::string compressed = test::gzipped(list.dump());
    server.route("GET", "/api/gzip-cut", LoopbackRoute{.headers = {{"Content-Encoding", "gzip"}},
                                                       .body = compressed.substr(0, compressed.size() - 6)});
    LoopbackServer plain;
    const std::string closed = "https://localhost:" + std::to_string(closedLoopbackPort()) + "/api/list";
    const std::string noTls = "https://localhost:" + std::to_string(plain.port()) + "/api/list";

    struct Case {
        const char* name;
        std::string url;
        std::optional<json> reason; // none: the fetch answers
    };
    const Case cases[] = {
        {"cut short", url("/api/cut"), json("unreadable")},
        {"no HTTP head", url("/api/no-head"), json("unreadable")},
        {"gzip that does not decode", url("/api/bad-gzip"), json("unreadable")},
        {"a compression bomb cut at the limit", url("/api/bomb"), json("unreadable")},
        {"gzip cut inside its stream", url("/api/gzip-cut"), json("unreadable")},
        {"refused", closed, json(nullptr)},
        {"no TLS", noTls, json(nullptr)},
        {"gzip that decodes", url("/api/gzipped"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fetchOnce(c.url, limit));
        if (!c.reason) {
            ASSERT_EQ(countCalls("fetch_ok"), 1u);
            EXPECT_EQ(waitForCall("fetch_ok")->data["data"], list);
        } else {
            ASSERT_EQ(countCalls("fetch_failed"), 1u);
            const auto& failed = waitForCall("fetch_failed")->data;
            EXPECT_EQ(failed["reason"], *c.reason) << failed["message"];
            EXPECT_NE(failed["message"].get<std::string>().find("fetch failed"), std::string::npos) << failed["message"];
        }
    }
}

TEST_F(ScriptFetchTest, noHostCheckInstalled_everythingRefused) {
    server.route("GET", "/api/list", jsonRoute({{"items", json::array()}}));
    auto config = configuration();
    platform::HttpSessionConfiguration sessionConfiguration;
    sessionConfiguration.additionalCertificateAuthorities = TestCertificates::shared().authorityCertificate();
    config.fetch.session = std::make_shared<platform::HttpSession>(sessionConfiguration);
    auto runtime = ScriptRuntime::create(std::move(config));
    auto host = std::make_shared<RecordingRootHost>();
    runtime->runApplication("Fetch", {{"url", url("/api/list")}, {"refused", json::array()}}, host);
    const BridgeCall* failed = waitForCall("fetch_failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->data["message"].get<std::string>().find("refused"), std::string::npos);
    EXPECT_FALSE(server.lastRequest("/api/list"));
}

} // namespace
} // namespace quoravel::test
