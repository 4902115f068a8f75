#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace quoravel {

// A named native operation that page scripts call. Main thread only.
class WebBridgeHandler {
public:
    // Answers the page once; no value answers "nothing".
    using Callback = std::function<void(std::optional<nlohmann::json>)>;

    virtual ~WebBridgeHandler() = default;
    virtual std::string handlerName() const = 0;
    // `data`: the call's JSON value, none when absent; `callback`: present
    // when the caller wants an answer.
    virtual void handle(std::optional<nlohmann::json> data, Callback callback) = 0;
};

} // namespace quoravel
