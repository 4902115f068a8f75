#pragma once

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quoravel {

// The key-value storage in which each logger keeps its records between
// launches. Main thread only.
class DataPersister {
public:
    virtual ~DataPersister() = default;

    virtual std::optional<nlohmann::json> objectForKey(const std::string& key) const = 0;
    // Stores `value` under `key`; an absent value removes the key. A value the
    // storage can't hold is refused with an error and nothing is stored.
    virtual platform::Result<void> setObject(const std::optional<nlohmann::json>& value, const std::string& key) = 0;
    virtual void removeObjectForKey(const std::string& key) = 0;
    // Whether `setObject` would accept `value`.
    virtual platform::Result<void> canHold(const nlohmann::json& value) const = 0;
    // The value under `key` when it is a list.
    virtual std::optional<nlohmann::json> arrayForKey(const std::string& key) const = 0;
};

} // namespace quoravel
