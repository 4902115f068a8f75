#pragma once

#include "bridge/ReactBridge.h"
#include "bridge/WebBridgeHandler.h"
#include "platform/script/ScriptRuntime.h"
#include "support/RunLoopFixture.h"
#include "support/SharedEventLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::test {

inline std::filesystem::path bridgeFixture(const std::string& name) {
    const char* root = std::getenv("QUORAVEL_TEST_RESOURCES");
    return std::filesystem::path(root ? root : "tests/fixtures") / "bridge" / name;
}

// A handler that keeps every call (main thread) and answers with `answer`
// when one is set.
class RecordingHandler : public bridge::WebBridgeHandler {
public:
    struct Call {
        nlohmann::json data;
        bool hadCallback = false;
        bool onMainThread = false;
    };
    explicit RecordingHandler(std::string name) : name_(std::move(name)) {}
    const std::string& handlerName() const override { return name_; }
    void handle(const nlohmann::json& data, bridge::BridgeCallback callback) override {
        calls.push_back({data, static_cast<bool>(callback), platform::RunLoop::main().isCurrentThread()});
        if (answer && callback)
            callback(answer(data));
    }
    std::vector<Call> calls;
    std::function<nlohmann::json(const nlohmann::json&)> answer;

private:
    std::string name_;
};

// One shared bridge over the test bundle, with the page's reporting handlers
// "test_record" (everything the page saw) and "test_answer_for" (what the
// page answers to a call that carries a reference). Lives inside a test
// fixture, whose run loop it waits on.
class PageRecorder {
public:
    explicit PageRecorder(RunLoopFixture& fixture) : fixture_(fixture) {
        // Pages log through the shared event log, which would otherwise be
        // bound to this test's loop and outlive it.
        makeSharedEventLogOnProcessLoop();
        platform::ScriptRuntimeConfiguration configuration;
        configuration.bundlePath = bridgeFixture("main.jsbundle");
        configuration.logSink = [](platform::ScriptLogLevel, const std::string&) {};
        bridge_ = bridge::ReactBridge::create(bridge::ReactBridge::makeRuntime(std::move(configuration)));
        installRecorders(*bridge_);
    }

    // Registers the recorders again (after a registration replaced handlers,
    // or on a second bridge).
    void installRecorders(bridge::ReactBridge& bridge) {
        bridge.registerHandler(record_);
        bridge.registerHandler(answerFor_);
    }

    bridge::ReactBridge& bridge() { return *bridge_; }
    const std::shared_ptr<bridge::ReactBridge>& sharedBridge() { return bridge_; }
    RecordingHandler& recorder() { return *record_; }

    // What the page answers to a call into it that carries a reference:
    // {"data": value}, or {"omit": true} for an answer without "data".
    void setPageAnswer(std::function<nlohmann::json(const nlohmann::json& call)> answer) {
        answerFor_->answer = std::move(answer);
    }

    // The records of the page of `kind` ("push", "answer", "props", ...).
    std::vector<nlohmann::json> records(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (const auto& call : record_->calls)
            if (call.data.value("kind", "") == kind)
                out.push_back(call.data);
        return out;
    }
    // The pushes named `name` that the page received.
    std::vector<nlohmann::json> pushes(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (const auto& push : records("push"))
            if (push.value("name", "") == name)
                out.push_back(push);
        return out;
    }
    bool waitForRecords(const std::string& kind, std::size_t count) {
        return fixture_.waitUntil([&] { return records(kind).size() >= count; });
    }
    bool waitForPushes(const std::string& name, std::size_t count) {
        return fixture_.waitUntil([&] { return pushes(name).size() >= count; });
    }
    // Lets the runtime and the main loop settle: a round trip through the
    // page that runs after everything queued before it.
    void settle() {
        std::size_t before = pushes("settle").size();
        bridge_->callHandler("settle", nlohmann::json("marker"));
        EXPECT_TRUE(waitForPushes("settle", before + 1));
    }

private:
    RunLoopFixture& fixture_;
    std::shared_ptr<RecordingHandler> record_ = std::make_shared<RecordingHandler>("test_record");
    std::shared_ptr<RecordingHandler> answerFor_ = std::make_shared<RecordingHandler>("test_answer_for");
    std::shared_ptr<bridge::ReactBridge> bridge_;
};

// A fixture with a virtual-clock run loop and one page recorder.
class BridgeFixture : public RunLoopFixture {
public:
    bridge::ReactBridge& bridge() { return page.bridge(); }
    std::vector<nlohmann::json> records(const std::string& kind) const { return page.records(kind); }
    std::vector<nlohmann::json> pushes(const std::string& name) const { return page.pushes(name); }
    bool waitForRecords(const std::string& kind, std::size_t count) { return page.waitForRecords(kind, count); }
    bool waitForPushes(const std::string& name, std::size_t count) { return page.waitForPushes(name, count); }
    void settle() { page.settle(); }
    void setPageAnswer(std::function<nlohmann::json(const nlohmann::json& call)> answer) {
        page.setPageAnswer(std::move(answer));
    }

    PageRecorder page{*this};
};

} // namespace quoravel::test
