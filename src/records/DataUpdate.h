#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quoravel {

// A change of one flag of one item, by the item's key, as pages report it
// ({"url", "action", "active"}) and as records announce it. Travels as a
// notification's object; made, posted and dropped on the main thread.
class DataUpdate : public platform::Object {
public:
    // Posted by the script bridge with a page's notice; the syncers apply it.
    static constexpr char notificationName[] = "DataUpdateNotification";

    DataUpdate(std::string key, bool active) : key_(std::move(key)), active_(active) {}

    // "url" (text, kept as sent, no percent-decoding) and "active" (Boolean
    // or number) are required.
    static platform::Result<std::shared_ptr<DataUpdate>> fromJson(const nlohmann::json& json);
    virtual nlohmann::json jsonObject() const;

    const std::string& key() const { return key_; }
    bool active() const { return active_; }

protected:
    std::string key_;
    bool active_ = false;
};

} // namespace quoravel
