#include "bridge/BridgeModule.h"

#include "platform/script/NativeModule.h"
#include "platform/script/ScriptCallback.h"

#include <mutex>

namespace quoravel::bridge {
namespace {

// Written on the main thread, read on every runtime's module thread. Never
// destroyed: a bridge that outlives the statics of this file (one held by
// the application's windows until the process's exit handlers run) still
// clears its delegate here.
std::mutex& delegateMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<BridgeModuleDelegate>& delegateSlot() {
    static auto* slot = new std::shared_ptr<BridgeModuleDelegate>;
    return *slot;
}

std::shared_ptr<BridgeModuleDelegate> currentDelegate() {
    std::lock_guard lock(delegateMutex());
    return delegateSlot();
}

} // namespace

void BridgeModule::setDelegate(std::shared_ptr<BridgeModuleDelegate> delegate) {
    std::shared_ptr<BridgeModuleDelegate> previous;
    {
        std::lock_guard lock(delegateMutex());
        previous = std::exchange(delegateSlot(), std::move(delegate));
    }
}

void BridgeModule::clearDelegate(const BridgeModuleDelegate* delegate) {
    std::shared_ptr<BridgeModuleDelegate> previous;
    std::lock_guard lock(delegateMutex());
    if (delegateSlot().get() == delegate)
        previous = std::move(delegateSlot());
}

std::shared_ptr<platform::NativeModule> BridgeModule::make() {
    auto module = std::make_shared<platform::NativeModule>(moduleName);
    using platform::ArgumentKind;
    module->addMethod("callHandler", {ArgumentKind::String, ArgumentKind::Json, ArgumentKind::Callback},
                      [](const nlohmann::json& arguments, platform::ScriptCallback scriptCallback) {
                          auto delegate = currentDelegate();
                          if (!delegate)
                              return;
                          BridgeCallback wrapper = [scriptCallback](nlohmann::json answer) {
                              nlohmann::json array = nlohmann::json::array();
                              array.push_back(std::move(answer));
                              scriptCallback(std::move(array));
                          };
                          delegate->bridgeModuleCalledHandler(arguments.at(0).get<std::string>(), arguments.at(1),
                                                              std::move(wrapper));
                      });
    return module;
}

void BridgeModule::install() {
    static std::once_flag once;
    std::call_once(once, [] { platform::NativeModuleRegistry::registerModule(moduleName, &BridgeModule::make); });
}

} // namespace quoravel::bridge
