#include "records/FieldReader.h"

#include "records/QuoravelError.h"

#include <cmath>

namespace quoravel {

using nlohmann::json;

FieldReader::FieldReader(const json& value) {
    if (value.is_object())
        object_ = &value;
    else
        error_ = QuoravelError::JSON::failedToCast("record is not a dictionary");
}

std::unexpected<platform::Error> FieldReader::failure() const {
    return std::unexpected<platform::Error>(error_ ? *error_ : QuoravelError::JSON::failedToCast());
}

const json* FieldReader::find(const char* key) const {
    if (error_)
        return nullptr;
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

void FieldReader::fail(const char* key, const char* why) {
    if (!error_)
        error_ = QuoravelError::JSON::failedToCast(std::string("\"") + key + "\": " + why);
}

void FieldReader::fail(const platform::Error& nested) {
    if (!error_)
        error_ = nested;
}

std::optional<std::int64_t> FieldReader::asInteger(const json& v) {
    switch (v.type()) {
    case json::value_t::boolean:
        return v.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
        return v.get<std::int64_t>();
    case json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float: {
        double d = std::trunc(v.get<double>());
        // Outside the range of the field the number has no integral value we
        // could give; it counts as a value of the wrong type.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> FieldReader::asNumber(const json& v) {
    switch (v.type()) {
    case json::value_t::boolean:
        return v.get<bool>() ? 1.0 : 0.0;
    case json::value_t::number_integer:
        return static_cast<double>(v.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return static_cast<double>(v.get<std::uint64_t>());
    case json::value_t::number_float:
        return v.get<double>();
    default:
        return std::nullopt;
    }
}

std::optional<bool> FieldReader::asBool(const json& v) {
    switch (v.type()) {
    case json::value_t::boolean:
        return v.get<bool>();
    case json::value_t::number_integer:
        return v.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
        return v.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
        return v.get<double>() != 0.0;
    default:
        return std::nullopt;
    }
}

std::string FieldReader::requiredText(const char* key) {
    const json* v = find(key);
    if (v && v->is_string())
        return v->get<std::string>();
    fail(key, v ? "not text" : "missing");
    return {};
}

std::optional<std::string> FieldReader::optionalText(const char* key) {
    const json* v = find(key);
    if (!v)
        return std::nullopt;
    if (v->is_string())
        return v->get<std::string>();
    fail(key, "not text");
    return std::nullopt;
}

std::optional<std::string> FieldReader::tolerantText(const char* key) {
    const json* v = find(key);
    if (v && v->is_string())
        return v->get<std::string>();
    return std::nullopt;
}

std::int64_t FieldReader::requiredInteger(const char* key) {
    const json* v = find(key);
    if (v)
        if (auto n = asInteger(*v))
            return *n;
    fail(key, v ? "not an integer" : "missing");
    return 0;
}

std::optional<std::int64_t> FieldReader::optionalIntegerValue(const char* key) {
    const json* v = find(key);
    if (!v)
        return std::nullopt;
    if (auto n = asInteger(*v))
        return n;
    fail(key, "not an integer");
    return std::nullopt;
}

std::int64_t FieldReader::optionalInteger(const char* key, std::int64_t fallback) {
    return optionalIntegerValue(key).value_or(fallback);
}

std::int64_t FieldReader::tolerantInteger(const char* key, std::int64_t fallback) {
    const json* v = find(key);
    if (v)
        if (auto n = asInteger(*v))
            return *n;
    return fallback;
}

double FieldReader::requiredNumber(const char* key) {
    const json* v = find(key);
    if (v)
        if (auto n = asNumber(*v))
            return *n;
    fail(key, v ? "not a number" : "missing");
    return 0;
}

double FieldReader::optionalNumber(const char* key, double fallback) {
    const json* v = find(key);
    if (!v)
        return fallback;
    if (auto n = asNumber(*v))
        return *n;
    fail(key, "not a number");
    return fallback;
}

double FieldReader::tolerantNumber(const char* key, double fallback) {
    const json* v = find(key);
    if (v)
        if (auto n = asNumber(*v))
            return *n;
    return fallback;
}

bool FieldReader::requiredBool(const char* key) {
    const json* v = find(key);
    if (v)
        if (auto b = asBool(*v))
            return *b;
    fail(key, v ? "not a Boolean" : "missing");
    return false;
}

bool FieldReader::optionalBool(const char* key, bool fallback) {
    const json* v = find(key);
    if (!v)
        return fallback;
    if (auto b = asBool(*v))
        return *b;
    fail(key, "not a Boolean");
    return fallback;
}

bool FieldReader::tolerantBool(const char* key, bool fallback) {
    const json* v = find(key);
    if (v)
        if (auto b = asBool(*v))
            return *b;
    return fallback;
}

const json* FieldReader::requiredValue(const char* key) {
    const json* v = find(key);
    if (v && !v->is_null())
        return v;
    fail(key, v ? "null" : "missing");
    return nullptr;
}

const json* FieldReader::requiredObject(const char* key) {
    const json* v = find(key);
    if (v && v->is_object())
        return v;
    fail(key, v ? "not a dictionary" : "missing");
    return nullptr;
}

const json* FieldReader::requiredArray(const char* key) {
    const json* v = find(key);
    if (v && v->is_array())
        return v;
    fail(key, v ? "not an array" : "missing");
    return nullptr;
}

const json* FieldReader::optionalArray(const char* key) {
    const json* v = find(key);
    if (!v || v->is_array())
        return v;
    fail(key, "not an array");
    return nullptr;
}

} // namespace quoravel
