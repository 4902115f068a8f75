#pragma once

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// The app's user defaults: a dictionary of values by key, kept in memory and
// written through to an XML property list on every change, atomically, so
// the file always holds either the old or the new dictionary.
//
// Main thread only; every change blocks on the disk (a small file, flushed).
// `standard()` owns the shared instance; other instances belong to their
// creator.
//
// Readers convert as user defaults do: numbers and booleans are
// interchangeable (a real read as an integer is truncated toward zero; a
// boolean reads as 0 or 1; any non-zero number reads as true), a number reads
// as its decimal text through `string`, and a text that is wholly a number
// (or "YES"/"NO"/"true"/"false" for `boolean`) reads as that number. Every
// other mismatch reads as absent.
class Preferences {
public:
    // The preferences at Paths::preferencesFile(). When that path changes
    // (each test's TempDirectory points QUORAVEL_HOME elsewhere) a fresh
    // instance is loaded from the new path; earlier instances stay alive, so
    // references to them never dangle.
    static Preferences& standard();

    // Loads `file`. A missing file gives empty preferences. A file that can't
    // be read or isn't a property-list dictionary gives empty preferences too,
    // is reported on standard error and is moved aside (same folder, name
    // plus ".corrupt-<time>") so that the next write doesn't destroy it; so
    // is anything at the path that is no regular file (a link, which is not
    // followed, a folder, or a FIFO, which is never waited on).
    explicit Preferences(std::filesystem::path file);

    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    std::optional<nlohmann::json> object(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) const;
    std::optional<nlohmann::json> array(const std::string& key) const;
    std::optional<nlohmann::json> dictionary(const std::string& key) const;

    // Refuses, storing nothing, a value a property list can't hold (null
    // anywhere inside; see PropertyList). Otherwise the value is kept in
    // memory and written to disk; a failed write is returned as an error and
    // the value stays in memory for `synchronize` to write later.
    Result<void> set(const std::string& key, const nlohmann::json& value);
    // Removes the key; a failed write is reported on standard error and
    // returned, and retried by the next change or `synchronize`.
    Result<void> remove(const std::string& key);
    // Writes now when an earlier write failed; nothing to do otherwise.
    Result<void> synchronize();

    // Posted on the default center, from no object, after every write of
    // any instance that failed (a read-only or full disk), with the file's
    // path under "file" and the error's text under "error".
    static constexpr const char* writeFailedNotification = "QuoravelPreferencesWriteFailedNotification";
    // The first write of this instance that failed, if one has.
    const std::optional<Error>& firstWriteFailure() const { return firstWriteFailure_; }

    const std::filesystem::path& file() const { return file_; }
    // Everything stored, as one JSON object.
    const nlohmann::json& dictionaryRepresentation() const { return values_; }

private:
    const nlohmann::json* find(const std::string& key) const;
    Result<void> write();
    void load();

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    bool dirty_ = false;
    std::optional<Error> firstWriteFailure_;
};

} // namespace quoravel::platform
