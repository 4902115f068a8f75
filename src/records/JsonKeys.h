#pragma once

namespace quoravel::JsonKeys {

// Keys that several records read and write.
inline constexpr char url[] = "url";
inline constexpr char name[] = "name";
inline constexpr char key[] = "key";
inline constexpr char pictures[] = "pictures";

} // namespace quoravel::JsonKeys
