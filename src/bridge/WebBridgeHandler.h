#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace quoravel::bridge {

// The answer path of one call from a page. Takes one JSON value; null stands
// for "no answer value". An empty function means the caller wants no answer.
// Main thread.
using BridgeCallback = std::function<void(nlohmann::json answer)>;

// One named native handler that page scripts reach by name, through the
// runtime bridge or a web page's bridge. Main thread only: bridges move every
// call there before `handle` runs.
class WebBridgeHandler {
public:
    virtual ~WebBridgeHandler() = default;

    // The fixed name the handler is registered under.
    virtual const std::string& handlerName() const = 0;
    // `data` is the page's JSON value as sent (null when the page sent none).
    // A handler that answers calls `callback` once, when it is set; most
    // never answer. Malformed data is ignored quietly, never an error.
    virtual void handle(const nlohmann::json& data, BridgeCallback callback) = 0;
};

} // namespace quoravel::bridge
