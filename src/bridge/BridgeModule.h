#pragma once

#include "bridge/WebBridgeHandler.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quoravel::platform {
class NativeModule;
}

namespace quoravel::bridge {

// Receives every call that page scripts make through the runtime module
// "BridgeModule". Called on the runtime's module thread, never on the main
// thread: an implementation only hands the call on (it must not block, and
// must not be the last owner of anything that has to die on the main
// thread). `callback` is always set: it forwards one answer to the script's
// callback as an array of one element, from any thread.
class BridgeModuleDelegate {
public:
    virtual ~BridgeModuleDelegate() = default;
    virtual void bridgeModuleCalledHandler(const std::string& name, nlohmann::json data, BridgeCallback callback) = 0;
};

// The native module that page scripts call as
// NativeModules.BridgeModule.callHandler(name, data, callback). Every runtime
// gets its own instance; all of them forward to one process-wide delegate.
class BridgeModule {
public:
    static inline const std::string moduleName = "BridgeModule";

    // Main thread. Replaces the process-wide delegate (held strongly); with
    // none, calls from scripts are dropped and their callbacks never run.
    static void setDelegate(std::shared_ptr<BridgeModuleDelegate> delegate);
    // Main thread. Clears the delegate only when it is still `delegate`.
    static void clearDelegate(const BridgeModuleDelegate* delegate);

    // Registers the module for every runtime made from now on. Any thread;
    // later calls do nothing.
    static void install();
    // A new instance of the module (for a runtime's configuration).
    static std::shared_ptr<platform::NativeModule> make();
};

} // namespace quoravel::bridge
