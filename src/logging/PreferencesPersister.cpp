/*
 * Forwards each storage call to a preferences object that preferences() picks anew every time, so
 * no value is held here.
 */
#include "logging/PreferencesPersister.h"

#include "platform/foundation/Preferences.h"
#include "platform/foundation/PropertyList.h"

namespace quoravel {

PreferencesPersister::PreferencesPersister(std::shared_ptr<platform::Preferences> preferences)
    : preferences_(std::move(preferences)) {}

// A null pointer stands for the standard preferences, so callers get a valid reference either way.
platform::Preferences& PreferencesPersister::preferences() const {
    return preferences_ ? *preferences_ : platform::Preferences::standard();
}

std::optional<nlohmann::json> PreferencesPersister::objectForKey(const std::string& key) const {
    return preferences().object(key);
}

platform::Result<void> PreferencesPersister::setObject(const std::optional<nlohmann::json>& value,
                                                       const std::string& key) {
    // Removal gives no result to pass on, so it is reported as success.
    if (!value) {
        preferences().remove(key);
        return {};
    }
    return preferences().set(key, *value);
}

void PreferencesPersister::removeObjectForKey(const std::string& key) { preferences().remove(key); }

// Values are checked by property-list rules, not by the JSON rules of the event log store.
platform::Result<void> PreferencesPersister::canHold(const nlohmann::json& value) const {
    return platform::PropertyList::validate(value);
}

std::optional<nlohmann::json> PreferencesPersister::arrayForKey(const std::string& key) const {
    return preferences().array(key);
}

} // namespace quoravel
