#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quoravel::localservice {

// What the service remembers while it runs: sign-ins, favourites, reposts,
// listen-later, follows, the play queue and the event log. Sign-ins and the
// queue are written to the data folder on every change (so a restart keeps
// them); the event log is appended there as one JSON line per record, for a
// person to read. Every member is safe from any server thread.
class ServiceState {
public:
    struct Queue {
        // Entries as [setwave id, situation], as the client syncs them.
        nlohmann::json entries = nlohmann::json::array();
        long long currentIndex = 0;
        long long lastModified = 0;
    };

    explicit ServiceState(std::filesystem::path folder);

    // A new access token for the user, kept across restarts; none when it
    // could not be saved (and then it was not given).
    std::optional<std::string> signIn(const std::string& userKey);
    // The user key the token belongs to.
    std::optional<std::string> userFor(const std::string& token) const;

    enum class Flag { Favorite, Repost, ListenLater, Follow };
    // False when the change could not be saved; the flag is then as before.
    bool setFlag(Flag flag, const std::string& key, bool on);
    bool flag(Flag flag, const std::string& key) const;

    Queue queue() const;
    // Stores the queue and gives its new modification stamp; none when it
    // could not be saved, and then the queue is as before.
    std::optional<long long> replaceQueue(nlohmann::json entries, long long currentIndex);

    // Appends the records as whole lines; false when the file can't be
    // written, and then none of them is in it.
    bool appendEvents(const nlohmann::json& records);
    std::filesystem::path eventLogFile() const { return folder_ / "event-log.jsonl"; }
    // Cuts off a last record left without its newline by a process killed
    // while appending it. Only the process that owns the folder calls it,
    // before it serves.
    void repairEventLog();

    // Keeps the device fields of a registration (the last 100 devices);
    // false when it has none or one is not a short text.
    bool registerDevice(const nlohmann::json& registration);

private:
    // False when the file could not be written whole; it is then as before.
    bool saveLocked(const std::filesystem::path& file, const nlohmann::json& value) const;

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    nlohmann::json sessions_ = nlohmann::json::object();
    std::set<std::string> flags_[4];
    Queue queue_;
    nlohmann::json devices_ = nlohmann::json::array();
};

} // namespace quoravel::localservice
