#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptRuntime.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quoravel::test {

inline std::filesystem::path scriptFixture(const std::string& name) {
    const char* root = std::getenv("QUORAVEL_TEST_RESOURCES");
    return std::filesystem::path(root ? root : "tests/fixtures") / "script" / name;
}

// A root host that keeps what the runtime sends it (main thread).
class RecordingRootHost : public platform::ScriptRootHost {
public:
    void scriptDidRender(const nlohmann::json& tree) override { renders.push_back(tree); }
    void scriptDidFail(const platform::ScriptError& error) override { errors.push_back(error); }
    std::vector<nlohmann::json> renders;
    std::vector<platform::ScriptError> errors;
};

// One call of BridgeModule.callHandler as the main loop saw it.
struct BridgeCall {
    std::string name;
    nlohmann::json data;
    platform::ScriptCallback callback;
    bool onMainThread = false;
    bool arrivedOnMainThread = false;
};

// A runtime over the test bundle with a "BridgeModule" that moves every call
// to the main loop, as the script bridge does, and records it there. The
// main loop runs on the real clock unless a test asks for the virtual one.
class ScriptRuntimeFixture : public RunLoopFixture {
public:
    explicit ScriptRuntimeFixture(ClockKind kind = ClockKind::Real) : RunLoopFixture(kind) {}

    platform::ScriptRuntimeConfiguration configuration() {
        platform::ScriptRuntimeConfiguration configuration;
        configuration.bundlePath = scriptFixture("main.jsbundle");
        auto module = std::make_shared<platform::NativeModule>("BridgeModule");
        platform::RunLoop* main = &loop();
        auto calls = calls_;
        module->addMethod("callHandler",
                          {platform::ArgumentKind::String, platform::ArgumentKind::Json, platform::ArgumentKind::Callback},
                          [main, calls](const nlohmann::json& arguments, platform::ScriptCallback callback) {
                              BridgeCall call{arguments[0].get<std::string>(), arguments[1], std::move(callback)};
                              call.arrivedOnMainThread = main->isCurrentThread();
                              main->post([calls, call = std::move(call)]() mutable {
                                  calls->push_back(std::move(call));
                              });
                          });
        configuration.modules.push_back(module);
        configuration.logSink = [logs = logs_](platform::ScriptLogLevel, const std::string& text) {
            std::lock_guard lock(logs->mutex);
            logs->lines.push_back(text);
        };
        return configuration;
    }

    std::vector<BridgeCall>& calls() { return *calls_; }

    // The first call named `name`, waiting for it (a failed expectation at the deadline).
    const BridgeCall* waitForCall(const std::string& name) {
        const BridgeCall* found = nullptr;
        waitUntil([&] {
            for (const auto& call : *calls_) {
                if (call.name == name) {
                    found = &call;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t countCalls(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& call : *calls_)
            n += call.name == name;
        return n;
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(logs_->mutex);
        return logs_->lines;
    }

private:
    struct Logs {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<std::vector<BridgeCall>> calls_ = std::make_shared<std::vector<BridgeCall>>();
    std::shared_ptr<Logs> logs_ = std::make_shared<Logs>();
};

} // namespace quoravel::test
