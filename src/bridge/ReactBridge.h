#pragma once

#include "bridge/BridgeModule.h"
#include "bridge/CallbackHandler.h"
#include "bridge/WebBridgeHandler.h"
#include "platform/foundation/SlicedQueue.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform {
class RunLoop;
class ScriptRuntime;
struct ScriptRuntimeConfiguration;
} // namespace quoravel::platform

namespace quoravel::bridge {

// The bridge between page scripts of one runtime and the native handlers.
// It keeps the handlers by name, receives every call of "BridgeModule" (the
// bridge made last is the module's delegate), moves it to the main loop and
// runs the handler there, and calls into pages through the script module
// "ReactBridgeJavascriptModule.callHandler". Page calls run in the order
// they were made, at most `pageCallsPerTurn` in one turn of the main loop:
// a page's burst waits its turns, so the window's events and the timers
// still run between slices.
//
// The app keeps one bridge with one runtime for the whole process, shared by
// every page host and the handler registrar, so replies to calls into a page
// always come back to the bridge that made them.
//
// Made, used and destroyed on the main thread (the RunLoop::main() current
// at creation, which must outlive it). Owns its runtime.
class ReactBridge : public std::enable_shared_from_this<ReactBridge> {
public:
    // Makes a runtime that has the bridge module: the configuration gets a
    // "BridgeModule" instance unless it already names one.
    static std::shared_ptr<platform::ScriptRuntime> makeRuntime(platform::ScriptRuntimeConfiguration configuration);

    static constexpr std::size_t pageCallsPerTurn = 64;

    // Registers the "callback" handler and becomes the module's delegate.
    static std::shared_ptr<ReactBridge> create(std::shared_ptr<platform::ScriptRuntime> runtime);
    ~ReactBridge();
    ReactBridge(const ReactBridge&) = delete;
    ReactBridge& operator=(const ReactBridge&) = delete;

    // Stores `handler` under its name, replacing one of the same name.
    void registerHandler(std::shared_ptr<WebBridgeHandler> handler);
    std::shared_ptr<WebBridgeHandler> handler(const std::string& name) const;
    const std::map<std::string, std::shared_ptr<WebBridgeHandler>>& handlers() const { return handlers_; }

    // Calls into the page: [name] without data (a callback is then ignored),
    // [name, data] without a callback, [name, data, ref] with one, the
    // callback kept until the page answers under "callback" with that ref.
    // Returns at once; the runtime delivers later.
    void callHandler(const std::string& name, std::optional<nlohmann::json> data = std::nullopt,
                     BridgeCallback callback = {});

    // Main thread. Runs the handler registered under `name`, as a call from
    // a page does after it reached the main loop; an unknown name is dropped.
    void dispatchToHandler(const std::string& name, const nlohmann::json& data, BridgeCallback reply);

    const std::shared_ptr<platform::ScriptRuntime>& runtime() const { return runtime_; }
    CallbackHandler& callbackHandler() { return *callbackHandler_; }
    long nextCallbackReference() const { return callbackRef_; }

private:
    class ModuleEntry;
    explicit ReactBridge(std::shared_ptr<platform::ScriptRuntime> runtime);

    std::shared_ptr<CallbackHandler> callbackHandler_ = std::make_shared<CallbackHandler>();
    std::map<std::string, std::shared_ptr<WebBridgeHandler>> handlers_;
    long callbackRef_ = 0;
    std::shared_ptr<platform::ScriptRuntime> runtime_;
    std::shared_ptr<ModuleEntry> entry_;
    platform::SlicedQueue pageCalls_{pageCallsPerTurn};
};

} // namespace quoravel::bridge
