#pragma once

#include "logging/DataPersister.h"

#include <memory>

namespace quoravel {

namespace platform {
class Preferences;
}

// A DataPersister over the app's preferences: either a given preferences
// file or, when made without one, the standard preferences, looked up at
// each call. Main thread only, like the preferences themselves.
class PreferencesPersister final : public DataPersister {
public:
    PreferencesPersister() = default;
    explicit PreferencesPersister(std::shared_ptr<platform::Preferences> preferences);

    std::optional<nlohmann::json> objectForKey(const std::string& key) const override;
    platform::Result<void> setObject(const std::optional<nlohmann::json>& value, const std::string& key) override;
    void removeObjectForKey(const std::string& key) override;
    platform::Result<void> canHold(const nlohmann::json& value) const override;
    std::optional<nlohmann::json> arrayForKey(const std::string& key) const override;

private:
    platform::Preferences& preferences() const;

    std::shared_ptr<platform::Preferences> preferences_;
};

} // namespace quoravel
