/*
 * Keeps each key's value as one JSON file whose name fileFor derives from the key. Both lookups
 * run takeOver before read, so a list still held in the preferences is merged into the file before
 * the caller sees a value. Stores go through write, which checks the value and creates the folder
 * first. The object keeps no copy of what it reads or writes, so each lookup goes back to the
 * disk.
 */
#include "logging/EventLogStore.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Preferences.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;

namespace quoravel {

namespace {

constexpr const char* errorDomain = "com.quoravel.EventLogStore";

// Whether `value` has no binary part and no number that isn't finite, and
// nests at most `depthLeft` levels.
bool holdable(const nlohmann::json& value, std::size_t depthLeft) {
    // Containers use up one level each and scalars none, so with one level left a list of numbers
    // passes but a list holding even an empty list does not. The limit also bounds this function's
    // own recursion.
    switch (value.type()) {
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        return false;
    case nlohmann::json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        if (depthLeft == 0)
            return false;
        // Iterating a JSON object yields its values, so the same loop serves lists and objects.
        for (const auto& member : value)
            if (!holdable(member, depthLeft - 1))
                return false;
        return true;
    default:
        return true;
    }
}

// An empty list passes too; takeOver tests for that separately.
bool isListOfRecords(const nlohmann::json& value) {
    if (!value.is_array())
        return false;
    for (const auto& element : value)
        if (!element.is_object())
            return false;
    return true;
}

} // namespace

fs::path EventLogStore::defaultFolder() { return platform::Paths::home() / "EventLog"; }

// Clearing the flag makes a null `preferences` mean that nothing is taken over, instead of falling
// back to the standard preferences.
EventLogStore::EventLogStore(fs::path folder, std::shared_ptr<platform::Preferences> preferences)
    : folder_(std::move(folder)), preferences_(std::move(preferences)), standardPreferences_(false) {}

fs::path EventLogStore::folder() const { return folder_ ? *folder_ : defaultFolder(); }

platform::Preferences* EventLogStore::preferences() const {
    return standardPreferences_ ? &platform::Preferences::standard() : preferences_.get();
}

fs::path EventLogStore::fileFor(const std::string& key) const {
    // Keys are the loggers' class names; anything else is spelled out in hex
    // so that no key can name a path.
    bool plain = !key.empty() && key.front() != '.';
    for (unsigned char c : key)
        plain = plain && (std::isalnum(c) || c == '_' || c == '-' || c == '.');
    std::string name;
    if (plain) {
        name = key;
    } else {
        static const char* hex = "0123456789abcdef";
        name = "x-";
        // Two hex digits per byte, high half first: the key "a/b" has the bytes 61, 2f and 62 and
        // becomes "x-612f62.json". The unsigned type keeps bytes above 127 from giving a negative
        // index.
        for (unsigned char c : key) {
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    return folder() / (name + ".json");
}

std::optional<nlohmann::json> EventLogStore::read(const std::string& key) const {
    const fs::path file = fileFor(key);
    // A writer killed mid-write leaves its temporary sibling behind.
    platform::Files::removeStaleTemporaries(file);
    auto bytes = platform::Files::read(file, kMaximumFileBytes);
    if (!bytes) {
        const auto& error = bytes.error();
        // No file or no folder yet is the ordinary state of a key never written, so it isn't
        // reported. The domain is compared as well because error codes only have meaning within
        // their own domain.
        if (error.domain == platform::Files::errorDomain && (error.code == ENOENT || error.code == ENOTDIR))
            return std::nullopt;
        std::fprintf(stderr, "Event log store: can't read %s (%s)\n", file.c_str(), error.text().c_str());
        // Other read errors say nothing about the content, so the file stays in place. Only an
        // oversized file or something that isn't a file goes on to be moved aside, as does text
        // that fails to parse.
        if (error.code != platform::Files::tooLarge && error.code != platform::Files::notAFile)
            return std::nullopt;
    } else if (auto parsed = platform::parseJson(*bytes)) {
        return std::move(*parsed);
    } else {
        std::fprintf(stderr, "Event log store: %s is not JSON (%s)\n", file.c_str(), parsed.error().text().c_str());
    }
    // Kept for inspection instead of written over.
    auto aside = platform::Files::moveAside(file);
    if (!aside)
        std::fprintf(stderr, "Event log store: can't move %s aside: %s\n", file.c_str(), aside.error().text().c_str());
    else
        std::fprintf(stderr, "Event log store: kept the unreadable file as %s\n", aside->c_str());
    return std::nullopt;
}

void EventLogStore::takeOver(const std::string& key) const {
    auto* legacy = preferences();
    if (!legacy)
        return;
    auto older = legacy->object(key);
    if (!older)
        return;
    // Only a list of records is worth keeping; anything else under the key
    // was never one and simply goes.
    if (isListOfRecords(*older) && !older->empty()) {
        // Older records come first: [a, b] from the preferences and [c] from the file give [a, b,
        // c]. The file is fetched with read, since objectForKey would call takeOver again without
        // end.
        nlohmann::json merged = std::move(*older);
        if (auto stored = read(key); stored && stored->is_array())
            for (auto& record : *stored)
                merged.push_back(std::move(record));
        if (auto written = write(key, merged); !written) {
            // Left where it is, for a later read to take over.
            std::fprintf(stderr, "Event log store: can't take over \"%s\": %s\n", key.c_str(),
                         written.error().text().c_str());
            return;
        }
    }
    // Reached after a successful write, or when there was nothing worth keeping. Removing the key
    // any earlier could leave the records in neither place.
    legacy->remove(key);
}

std::optional<nlohmann::json> EventLogStore::objectForKey(const std::string& key) const {
    takeOver(key);
    return read(key);
}

std::optional<nlohmann::json> EventLogStore::arrayForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !value->is_array())
        return std::nullopt;
    return value;
}

platform::Result<void> EventLogStore::setObject(const std::optional<nlohmann::json>& value, const std::string& key) {
    // Only an absent value removes the key; a JSON null is a value and is written as such.
    if (!value) {
        removeObjectForKey(key);
        return {};
    }
    return write(key, *value);
}

platform::Result<void> EventLogStore::write(const std::string& key, const nlohmann::json& value) const {
    // The limit here isn't kMaximumDepth, because a record 128 levels deep that passed canHold
    // makes a value 129 levels deep once it sits in its list.
    if (!holdable(value, platform::maximumJsonDepth))
        return platform::makeError(errorDomain, 1, "the event log store can't hold the value of \"" + key + "\"");
    const fs::path file = fileFor(key);
    if (auto made = platform::Files::createDirectories(file.parent_path()); !made)
        return made;
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
    // default handler would throw out of dump.
    return platform::Files::writeAtomically(file, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void EventLogStore::removeObjectForKey(const std::string& key) {
    auto removed = platform::Files::remove(fileFor(key));
    // A file that is already gone counts as removed. Other failures are only printed, as the
    // caller gets no result.
    if (!removed && removed.error().code != ENOENT)
        std::fprintf(stderr, "Event log store: %s\n", removed.error().text().c_str());
}

platform::Result<void> EventLogStore::canHold(const nlohmann::json& value) const {
    if (!holdable(value, kMaximumDepth))
        return platform::makeError(errorDomain, 1, "the event log store can't hold this value");
    return {};
}

} // namespace quoravel
