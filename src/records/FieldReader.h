#pragma once

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quoravel {

// The one rule by which every record reader takes values out of a JSON
// dictionary. A field is read as required (present and of its type),
// optional (may be absent; when present, of its type, null included) or
// tolerant (anything unusable counts as absent). Booleans and numbers are
// interchangeable the way the service's JSON has always been read: an integer
// field takes any number or Boolean (fractions cut toward zero), a Boolean
// field any number (non-zero is true); text is never a number and a number
// never text.
//
// The first failure is kept and later reads return defaults without looking,
// so a reader reads all its fields, then asks `error()` once and builds its
// record only when there is none: no partial record ever leaves a reader.
// Main thread or any single thread; it borrows the JSON and must not outlive it.
class FieldReader {
public:
    // A value that is no dictionary fails at once.
    explicit FieldReader(const nlohmann::json& value);

    bool ok() const { return !error_.has_value(); }
    // The first failure, a failed-to-cast error naming the key.
    const std::optional<platform::Error>& error() const { return error_; }
    std::unexpected<platform::Error> failure() const;

    std::string requiredText(const char* key);
    std::optional<std::string> optionalText(const char* key);
    std::optional<std::string> tolerantText(const char* key);

    std::int64_t requiredInteger(const char* key);
    // Absent gives `fallback`.
    std::int64_t optionalInteger(const char* key, std::int64_t fallback = 0);
    // Absent gives no value; present must be a number or Boolean.
    std::optional<std::int64_t> optionalIntegerValue(const char* key);
    std::int64_t tolerantInteger(const char* key, std::int64_t fallback = 0);

    double requiredNumber(const char* key);
    double optionalNumber(const char* key, double fallback = 0);
    double tolerantNumber(const char* key, double fallback = 0);

    bool requiredBool(const char* key);
    bool optionalBool(const char* key, bool fallback = false);
    bool tolerantBool(const char* key, bool fallback = false);

    // The present value of any type (a nested record reads it); null counts as absent.
    const nlohmann::json* requiredValue(const char* key);
    const nlohmann::json* requiredObject(const char* key);
    const nlohmann::json* requiredArray(const char* key);
    // Absent gives null; present must be an array.
    const nlohmann::json* optionalArray(const char* key);

    // A failure found by the record itself (a key that does not decode) or by
    // a nested reader; only the first one is kept.
    void fail(const char* key, const char* why);
    void fail(const platform::Error& nested);

    // The type rules on their own, for readers of single values.
    static std::optional<std::int64_t> asInteger(const nlohmann::json& v);
    static std::optional<double> asNumber(const nlohmann::json& v);
    static std::optional<bool> asBool(const nlohmann::json& v);

private:
    // The member under `key`, or null when absent or after a failure.
    const nlohmann::json* find(const char* key) const;
    const nlohmann::json* object_ = nullptr;
    std::optional<platform::Error> error_;
};

} // namespace quoravel
