/*
 * Carries calls both ways between a script runtime and native handlers. A call from a page enters
 * through the module entry, is posted to the main loop, waits in the sliced queue and then runs
 * the handler stored under its name. A call into a page goes out through the runtime; its callback
 * is stored first, under a counted reference that travels with the call. The handler map, the
 * queue and the counter are used without a lock, so they rely on staying on one thread.
 */
#include "bridge/ReactBridge.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptRuntime.h"

#include <algorithm>

namespace quoravel::bridge {

// The module's delegate. It only holds the bridge weakly and posts: the
// module thread must never end up owning the bridge (and so the runtime,
// which joins that very thread when it goes).
class ReactBridge::ModuleEntry : public BridgeModuleDelegate {
public:
    ModuleEntry(platform::RunLoop& loop, std::weak_ptr<ReactBridge> bridge) : loop_(loop), bridge_(std::move(bridge)) {}

    void bridgeModuleCalledHandler(const std::string& name, nlohmann::json data, BridgeCallback callback) override {
        loop_.post([bridge = bridge_, name, data = std::move(data), callback = std::move(callback)]() mutable {
            auto strong = bridge.lock();
            if (!strong)
                return;
            // The queue belongs to the bridge, so the queued call holds the bridge weakly too; a
            // strong capture would form a cycle for as long as the call waits.
            strong->pageCalls_.add([bridge, name, data = std::move(data), callback = std::move(callback)]() mutable {
                if (auto target = bridge.lock())
                    target->dispatchToHandler(name, data, std::move(callback));
            });
        });
    }

private:
    platform::RunLoop& loop_;
    std::weak_ptr<ReactBridge> bridge_;
};

std::shared_ptr<platform::ScriptRuntime> ReactBridge::makeRuntime(platform::ScriptRuntimeConfiguration configuration) {
    bool named = std::any_of(configuration.modules.begin(), configuration.modules.end(),
                             [](const auto& module) { return module && module->name() == BridgeModule::moduleName; });
    if (!named)
        configuration.modules.push_back(BridgeModule::make());
    return platform::ScriptRuntime::create(std::move(configuration));
}

ReactBridge::ReactBridge(std::shared_ptr<platform::ScriptRuntime> runtime) : runtime_(std::move(runtime)) {}

std::shared_ptr<ReactBridge> ReactBridge::create(std::shared_ptr<platform::ScriptRuntime> runtime) {
    if (!runtime)
        platform::fatalError("ReactBridge needs a runtime");
    std::shared_ptr<ReactBridge> bridge(new ReactBridge(std::move(runtime)));
    // The entry needs a weak pointer to a bridge that a shared_ptr already owns, so it is made
    // here and not in the constructor.
    bridge->entry_ = std::make_shared<ModuleEntry>(platform::RunLoop::main(), bridge);
    BridgeModule::setDelegate(bridge->entry_);
    bridge->registerHandler(bridge->callbackHandler_);
    return bridge;
}

ReactBridge::~ReactBridge() {
    // A later bridge may have taken over already; only our own entry goes.
    BridgeModule::clearDelegate(entry_.get());
}

void ReactBridge::registerHandler(std::shared_ptr<WebBridgeHandler> handler) {
    if (!handler)
        return;
    std::string name = handler->handlerName();
    handlers_[name] = std::move(handler);
}

std::shared_ptr<WebBridgeHandler> ReactBridge::handler(const std::string& name) const {
    auto found = handlers_.find(name);
    return found == handlers_.end() ? nullptr : found->second;
}

void ReactBridge::dispatchToHandler(const std::string& name, const nlohmann::json& data, BridgeCallback reply) {
    // The local shared_ptr keeps the handler alive while it runs, even if it registers another
    // under its own name.
    auto handler = this->handler(name);
    if (!handler)
        return;
    // A handler's answer of none arrives as null: the script receives [null].
    handler->handle(data, std::move(reply));
}

void ReactBridge::callHandler(const std::string& name, std::optional<nlohmann::json> data, BridgeCallback callback) {
    nlohmann::json arguments = nlohmann::json::array();
    arguments.push_back(name);
    // An optional that holds JSON null still counts as data and sends [name, null].
    if (data) {
        arguments.push_back(std::move(*data));
        if (callback) {
            // The first call with a callback sends [name, data, "0"] and leaves the counter at 1.
            // The callback is stored before the call goes out, so the answer can find it.
            std::string reference = std::to_string(callbackRef_);
            callbackHandler_->keep(reference, std::move(callback));
            arguments.push_back(reference);
            ++callbackRef_;
        }
    }
    runtime_->callFunction("ReactBridgeJavascriptModule", "callHandler", std::move(arguments));
}

} // namespace quoravel::bridge
