#pragma once

#include "platform/script/ScriptCallback.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform {

// What a native method accepts in one argument position. The runtime checks
// every call against its method's list before the method runs; a call of the
// wrong shape throws a TypeError into the calling script and never reaches
// native code.
enum class ArgumentKind {
    String,
    Number,
    Boolean,
    Object,
    Array,
    // Any JSON value; a missing or undefined argument arrives as null.
    Json,
    // A script function, or nothing (null, undefined, left out) for an empty
    // ScriptCallback. At most one, and last.
    Callback,
};

// Runs on the runtime thread (the module queue), never on the main thread;
// `arguments` holds the non-callback arguments in order as JSON. It must not
// block: work for the main thread is posted there by the method itself.
using NativeMethodHandler = std::function<void(const nlohmann::json& arguments, ScriptCallback callback)>;

struct NativeMethod {
    std::vector<ArgumentKind> arguments;
    NativeMethodHandler handler;
};

// A module of native methods that page scripts reach as
// `NativeModules.<name>.<method>(...)`. Built on any thread before it is
// handed to a runtime; read-only afterwards, so one instance may serve one
// runtime thread without locks. The runtime holds it for its own life.
class NativeModule {
public:
    explicit NativeModule(std::string name) : name_(std::move(name)) {}
    virtual ~NativeModule() = default;

    const std::string& name() const { return name_; }
    void addMethod(const std::string& method, std::vector<ArgumentKind> arguments, NativeMethodHandler handler);
    const std::map<std::string, NativeMethod>& methods() const { return methods_; }

    // Checks `arguments` (a JSON array, callbacks in it as {"$callback": id})
    // against the method; an error text naming the bad position when it does
    // not fit.
    static std::string shapeError(const std::string& qualifiedName, const std::vector<ArgumentKind>& kinds,
                                  const nlohmann::json& arguments);

private:
    std::string name_;
    std::map<std::string, NativeMethod> methods_;
};

// Modules every runtime of the process gets, one new instance per runtime,
// made on the runtime's own thread when it starts. Register before the
// runtimes that should see a module are made. Any thread (locked).
class NativeModuleRegistry {
public:
    using Factory = std::function<std::shared_ptr<NativeModule>()>;
    static void registerModule(const std::string& name, Factory factory);
    // The registered factories, by name.
    static std::map<std::string, Factory> factories();
};

} // namespace quoravel::platform
