/*
 * Converts AudioState values to their text names and back through one table searched in both
 * directions, so the two conversions cannot disagree.
 */
#include "playback/AudioState.h"

#include <array>
#include <utility>

namespace quoravel {

namespace {
constexpr std::array<std::pair<AudioState, std::string_view>, 5> kNames{{
    {AudioState::Playing, "Playing"},
    {AudioState::Paused, "Paused"},
    {AudioState::PreparingToPlay, "PreparingToPlay"},
    {AudioState::PreparingToPause, "PreparingToPause"},
    {AudioState::Empty, "Empty"},
}};
} // namespace

std::string_view rawValue(AudioState state) {
    for (const auto& [value, name] : kNames)
        if (value == state)
            return name;
    // Reached only for a value without a row in kNames, which then reads the same as Empty.
    return "Empty";
}

std::optional<AudioState> audioStateFromRaw(std::string_view raw) {
    for (const auto& [value, name] : kNames)
        if (name == raw)
            return value;
    return std::nullopt;
}

} // namespace quoravel
