#pragma once

#include "logging/DataPersister.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace quoravel {

namespace platform {
class Preferences;
}

// The event logs' own storage: one JSON file per key ("<key>.json") in a
// folder beside the preferences file (`defaultFolder`), each written whole
// and atomically. The event lists live here rather than in the preferences,
// so that however large a list grows, or however its file fares, the login
// and settings in the preferences are neither rewritten with it nor lost
// with it.
//
// A list an older version kept in the preferences under the same key is
// taken over when the key is read: its records go first, ahead of any this
// store already holds, the result is written here, and the key is then
// removed from the preferences. Should the process end between the two
// writes, the next read takes the list over again: its records may then be
// sent twice, never lost.
//
// A file that can't be read as JSON is reported on standard error and moved
// aside (same folder, name plus ".corrupt-<time>"); the key reads as absent.
//
// Main thread only, like the preferences.
class EventLogStore final : public DataPersister {
public:
    // Nesting a value may have to be kept: a record sits inside its list, so
    // what passes `canHold` still fits there once the list is written.
    static constexpr std::size_t kMaximumDepth = 128;
    // A stored file larger than this is taken as damaged.
    static constexpr std::uint64_t kMaximumFileBytes = 64ull * 1024 * 1024;

    // $QUORAVEL_HOME/EventLog (Paths::home()), looked up at each call.
    static std::filesystem::path defaultFolder();

    // In `defaultFolder()`, taking lists over from the standard preferences,
    // both looked up at each call.
    EventLogStore() = default;
    // In `folder`, taking lists over from `preferences` (none: nothing is
    // taken over).
    EventLogStore(std::filesystem::path folder, std::shared_ptr<platform::Preferences> preferences);

    std::optional<nlohmann::json> objectForKey(const std::string& key) const override;
    platform::Result<void> setObject(const std::optional<nlohmann::json>& value, const std::string& key) override;
    void removeObjectForKey(const std::string& key) override;
    // Refuses binary data, numbers that are not finite and nesting deeper
    // than kMaximumDepth.
    platform::Result<void> canHold(const nlohmann::json& value) const override;
    std::optional<nlohmann::json> arrayForKey(const std::string& key) const override;

    // The file that holds `key`.
    std::filesystem::path fileFor(const std::string& key) const;

private:
    std::filesystem::path folder() const;
    platform::Preferences* preferences() const;
    std::optional<nlohmann::json> read(const std::string& key) const;
    platform::Result<void> write(const std::string& key, const nlohmann::json& value) const;
    // Moves a list the preferences hold under `key` into this store.
    void takeOver(const std::string& key) const;

    std::optional<std::filesystem::path> folder_;
    std::shared_ptr<platform::Preferences> preferences_;
    bool standardPreferences_ = true;
};

} // namespace quoravel
