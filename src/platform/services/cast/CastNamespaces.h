#pragma once

#include <string_view>

namespace quoravel::platform::cast_namespace {

// The protocol's own namespaces. Nothing outside the library may send on
// them, and custom channels may not claim anything under `reservedPrefix`.
inline constexpr std::string_view connection = "urn:x-cast:com.google.cast.tp.connection";
inline constexpr std::string_view heartbeat = "urn:x-cast:com.google.cast.tp.heartbeat";
inline constexpr std::string_view receiver = "urn:x-cast:com.google.cast.receiver";
inline constexpr std::string_view deviceAuth = "urn:x-cast:com.google.cast.tp.deviceauth";
inline constexpr std::string_view reservedPrefix = "urn:x-cast:com.google.cast.";
inline constexpr std::string_view customPrefix = "urn:x-cast:";

// The receiver platform's own endpoint, and the broadcast destination.
inline constexpr std::string_view platformReceiverId = "receiver-0";
inline constexpr std::string_view broadcastId = "*";

// True for a namespace a custom channel may use: "urn:x-cast:" and a
// non-empty name of printable ASCII, outside the reserved prefix, at most
// 128 characters.
bool isCustomNamespace(std::string_view nameSpace);

} // namespace quoravel::platform::cast_namespace
