/*
 * Checks script calls to native methods against declared argument lists, and keeps the
 * process-wide table of module factories. A module fills its own method table through addMethod,
 * which enforces the callback-last rule that shapeError then relies on. shapeError works on plain
 * JSON, in which a script function appears as a small marker object, and answers with an empty
 * string when the call fits. The factory table is shared by all threads under one mutex.
 */
#include "platform/script/NativeModule.h"

#include "platform/foundation/Error.h"

#include <mutex>

namespace quoravel::platform {

namespace {

const char* kindName(ArgumentKind kind) {
    switch (kind) {
    case ArgumentKind::String: return "a string";
    case ArgumentKind::Number: return "a number";
    case ArgumentKind::Boolean: return "a boolean";
    case ArgumentKind::Object: return "an object";
    case ArgumentKind::Array: return "an array";
    case ArgumentKind::Json: return "a JSON value";
    case ArgumentKind::Callback: return "a function";
    }
    return "?";
}

// Exactly one key and an integer value are required, so {"$callback": 3, "x": 1} counts as an
// ordinary object.
bool isCallbackMarker(const nlohmann::json& value) {
    return value.is_object() && value.size() == 1 && value.contains("$callback") && value["$callback"].is_number_integer();
}

// The marker is tested first because it is itself a JSON object: without that, a function would
// pass for an Object or Json argument.
bool fits(ArgumentKind kind, const nlohmann::json& value) {
    if (isCallbackMarker(value))
        return kind == ArgumentKind::Callback;
    switch (kind) {
    case ArgumentKind::String: return value.is_string();
    case ArgumentKind::Number: return value.is_number();
    case ArgumentKind::Boolean: return value.is_boolean();
    case ArgumentKind::Object: return value.is_object();
    case ArgumentKind::Array: return value.is_array();
    case ArgumentKind::Json: return true;
    case ArgumentKind::Callback: return value.is_null();
    }
    return false;
}

std::mutex registryMutex;
// Built on first use, so a registration made while other static objects are still being set up
// finds a map.
std::map<std::string, NativeModuleRegistry::Factory>& registry() {
    static std::map<std::string, NativeModuleRegistry::Factory> factories;
    return factories;
}

} // namespace

void NativeModule::addMethod(const std::string& method, std::vector<ArgumentKind> arguments,
                             NativeMethodHandler handler) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == ArgumentKind::Callback && i + 1 != arguments.size())
            fatalError("native method " + name_ + "." + method + ": a callback argument must come last");
    }
    methods_[method] = NativeMethod{std::move(arguments), std::move(handler)};
}

std::string NativeModule::shapeError(const std::string& qualifiedName, const std::vector<ArgumentKind>& kinds,
                                     const nlohmann::json& arguments) {
    if (!arguments.is_array())
        return qualifiedName + ": unreadable arguments";
    // The count runs up to the last argument that can't be left out: for String, Json, Number,
    // Callback it is 3, so the Json in the middle must be passed, if only as null.
    std::size_t required = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] != ArgumentKind::Json && kinds[i] != ArgumentKind::Callback)
            required = i + 1;
    }
    if (arguments.size() < required)
        return qualifiedName + " takes " + std::to_string(kinds.size()) + " arguments, got " +
               std::to_string(arguments.size());
    for (std::size_t i = 0; i < kinds.size() && i < arguments.size(); ++i) {
        if (!fits(kinds[i], arguments[i]))
            return qualifiedName + ": argument " + std::to_string(i + 1) + " must be " + kindName(kinds[i]);
    }
    // Extra plain values are an error; extra functions are tolerated (and
    // released), as scripts often pass a spare callback.
    for (std::size_t i = kinds.size(); i < arguments.size(); ++i) {
        if (!isCallbackMarker(arguments[i]) && !arguments[i].is_null())
            return qualifiedName + " takes " + std::to_string(kinds.size()) + " arguments, got " +
                   std::to_string(arguments.size());
    }
    return {};
}

void NativeModuleRegistry::registerModule(const std::string& name, Factory factory) {
    std::lock_guard lock(registryMutex);
    registry()[name] = std::move(factory);
}

// Returns a copy, so the caller runs the factories without the lock and a factory may itself
// register a module.
std::map<std::string, NativeModuleRegistry::Factory> NativeModuleRegistry::factories() {
    std::lock_guard lock(registryMutex);
    return registry();
}

} // namespace quoravel::platform
