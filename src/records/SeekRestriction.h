#pragma once

#include <optional>
#include <string_view>

namespace quoravel {

// How freely a listener may move the play position in a setwave, as the
// string under "seek_restriction". None is the zero value, so a
// value-initialised restriction restricts nothing.
enum class SeekRestriction { None = 0, ForwardsOnly = 1, FiveMinuteSeeks = 2 };

// Exactly "forwards_only", "5_minute_seeks" or "none"; nothing else.
constexpr std::optional<SeekRestriction> seekRestrictionFromRaw(std::string_view raw) {
    if (raw == "forwards_only")
        return SeekRestriction::ForwardsOnly;
    if (raw == "5_minute_seeks")
        return SeekRestriction::FiveMinuteSeeks;
    if (raw == "none")
        return SeekRestriction::None;
    return std::nullopt;
}

constexpr std::string_view rawValue(SeekRestriction restriction) {
    switch (restriction) {
    case SeekRestriction::ForwardsOnly:
        return "forwards_only";
    case SeekRestriction::FiveMinuteSeeks:
        return "5_minute_seeks";
    case SeekRestriction::None:
        break;
    }
    return "none";
}

} // namespace quoravel
