#pragma once

#include <optional>
#include <string_view>

namespace quoravel {

// The one state vocabulary of every audio player. Raw values equal the case
// names; a player starts at Empty.
enum class AudioState { Playing, Paused, PreparingToPlay, PreparingToPause, Empty };

std::string_view rawValue(AudioState state);
// Exact, case-sensitive match of the five names; nothing else.
std::optional<AudioState> audioStateFromRaw(std::string_view raw);

} // namespace quoravel
