#include "platform/foundation/Preferences.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

using nlohmann::json;
namespace fs = std::filesystem;

namespace quoravel::platform {

namespace {

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    auto last = s.find_last_not_of(space);
    return s.substr(first, last - first + 1);
}

std::optional<std::int64_t> wholeInteger(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

std::optional<double> wholeReal(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> truncated(double d) {
    // 2^63 itself is out of range; every double below it fits.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
}

} // namespace

Preferences& Preferences::standard() {
    static std::unique_ptr<Preferences> current;
    static std::vector<std::unique_ptr<Preferences>> retired;
    fs::path file = Paths::preferencesFile();
    if (!current || current->file_ != file) {
        if (current)
            retired.push_back(std::move(current));
        current = std::make_unique<Preferences>(file);
    }
    return *current;
}

Preferences::Preferences(fs::path file) : file_(std::move(file)) {
    load();
}

void Preferences::load() {
    // A process killed while rewriting the file leaves its temporary sibling,
    // possibly holding values (a token) since removed.
    Files::removeStaleTemporaries(file_);
    auto loaded = PropertyList::readDictionary(file_);
    if (loaded) {
        values_ = std::move(*loaded);
        return;
    }
    const Error& error = loaded.error();
    // No file yet is a first start: nothing to say.
    if (error.domain == Files::errorDomain && (error.code == ENOENT || error.code == ENOTDIR))
        return;
    std::fprintf(stderr, "Preferences: can't load %s (%s); starting empty\n", file_.c_str(), error.text().c_str());
    // Keep the unreadable file for inspection instead of writing over it.
    auto aside = Files::moveAside(file_);
    if (!aside)
        std::fprintf(stderr, "Preferences: can't move %s aside: %s\n", file_.c_str(), aside.error().text().c_str());
    else
        std::fprintf(stderr, "Preferences: kept the unreadable file as %s\n", aside->c_str());
}

const json* Preferences::find(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &*it;
}

std::optional<json> Preferences::object(const std::string& key) const {
    if (const json* v = find(key))
        return *v;
    return std::nullopt;
}

std::optional<std::string> Preferences::string(const std::string& key) const {
    const json* v = find(key);
    if (!v)
        return std::nullopt;
    switch (v->type()) {
    case json::value_t::string:
        return v->get<std::string>();
    case json::value_t::boolean:
        return std::string(v->get<bool>() ? "1" : "0");
    case json::value_t::number_integer:
        return std::to_string(v->get<std::int64_t>());
    case json::value_t::number_unsigned:
        return std::to_string(v->get<std::uint64_t>());
    case json::value_t::number_float: {
        std::string text = v->dump();
        if (text.size() > 2 && text.ends_with(".0"))
            text.resize(text.size() - 2);
        return text;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::int64_t> Preferences::integer(const std::string& key) const {
    const json* v = find(key);
    if (!v)
        return std::nullopt;
    switch (v->type()) {
    case json::value_t::boolean:
        return v->get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
        return v->get<std::int64_t>();
    case json::value_t::number_unsigned: {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float:
        return truncated(v->get<double>());
    case json::value_t::string: {
        const auto& s = v->get_ref<const std::string&>();
        if (auto i = wholeInteger(s))
            return i;
        if (auto d = wholeReal(s))
            return truncated(*d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> Preferences::doubleValue(const std::string& key) const {
    const json* v = find(key);
    if (!v)
        return std::nullopt;
    switch (v->type()) {
    case json::value_t::boolean:
        return v->get<bool>() ? 1.0 : 0.0;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return v->get<double>();
    case json::value_t::string:
        return wholeReal(v->get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

std::optional<bool> Preferences::boolean(const std::string& key) const {
    const json* v = find(key);
    if (!v)
        return std::nullopt;
    switch (v->type()) {
    case json::value_t::boolean:
        return v->get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return v->get<double>() != 0.0;
    case json::value_t::string: {
        std::string s(trimmed(v->get_ref<const std::string&>()));
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s == "yes" || s == "true")
            return true;
        if (s == "no" || s == "false")
            return false;
        if (auto d = wholeReal(s))
            return *d != 0.0;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> Preferences::data(const std::string& key) const {
    const json* v = find(key);
    if (!v || !v->is_binary())
        return std::nullopt;
    const auto& b = v->get_binary();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

std::optional<json> Preferences::array(const std::string& key) const {
    const json* v = find(key);
    if (!v || !v->is_array())
        return std::nullopt;
    return *v;
}

std::optional<json> Preferences::dictionary(const std::string& key) const {
    const json* v = find(key);
    if (!v || !v->is_object())
        return std::nullopt;
    return *v;
}

Result<void> Preferences::set(const std::string& key, const json& value) {
    if (key.find('\0') != std::string::npos)
        return makeError(PropertyList::errorDomain, PropertyList::unrepresentable,
                         "a preferences key can't hold a NUL character");
    // Checked where it will sit in the file, so that nesting that fits alone
    // but not inside the file's dictionary is refused too.
    if (auto valid = PropertyList::validate(json{{key, value}}); !valid) {
        Error e = valid.error();
        e.description = "Preferences refused \"" + key + "\": " + e.description;
        return std::unexpected(std::move(e));
    }
    if (const json* old = find(key); old && *old == value && !dirty_)
        return {};
    values_[key] = value;
    return write();
}

Result<void> Preferences::remove(const std::string& key) {
    if (values_.erase(key) == 0 && !dirty_)
        return {};
    auto written = write();
    if (!written)
        std::fprintf(stderr, "Preferences: %s\n", written.error().text().c_str());
    return written;
}

Result<void> Preferences::synchronize() {
    if (!dirty_)
        return {};
    return write();
}

Result<void> Preferences::write() {
    dirty_ = true;
    auto written = [&]() -> Result<void> {
        if (fs::path folder = file_.parent_path(); !folder.empty()) {
            if (auto made = Files::createDirectories(folder); !made)
                return made;
        }
        return PropertyList::writeFile(file_, values_);
    }();
    if (!written) {
        if (!firstWriteFailure_)
            firstWriteFailure_ = written.error();
        NotificationCenter::defaultCenter().post(
            writeFailedNotification, nullptr,
            UserInfo{{"file", file_.string()}, {"error", written.error().text()}});
        return written;
    }
    dirty_ = false;
    return {};
}

} // namespace quoravel::platform
