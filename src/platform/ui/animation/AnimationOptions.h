#pragma once

#include <cstdint>

namespace quoravel::platform::ui {

// Options of a block animation (View::animate). Combine with |. The curve is
// one of four; ease in-out is the default (no curve bit).
enum class AnimationOptions : std::uint32_t {
    None = 0,
    // The animated views still take touches while the animation runs; without
    // it they take none until it ends.
    AllowUserInteraction = 1 << 1,
    // A delayed animation of a property that is already animating lets the
    // running one go on through the delay and starts from the value shown
    // when it begins; without it, it takes over at once, holding the value
    // shown now until it begins.
    BeginFromCurrentState = 1 << 2,
    // Repeats forever.
    Repeat = 1 << 3,
    // Each pass runs forward and then back.
    Autoreverse = 1 << 4,
    CurveEaseInOut = 0,
    CurveEaseIn = 1 << 16,
    CurveEaseOut = 2 << 16,
    CurveLinear = 3 << 16,
};

inline constexpr AnimationOptions operator|(AnimationOptions a, AnimationOptions b) {
    return static_cast<AnimationOptions>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
inline constexpr bool contains(AnimationOptions set, AnimationOptions flag) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) == static_cast<std::uint32_t>(flag);
}
inline constexpr AnimationOptions curveOf(AnimationOptions set) {
    return static_cast<AnimationOptions>(static_cast<std::uint32_t>(set) & (3u << 16));
}

// Options of a keyframe block animation (View::animateKeyframes): the same
// meanings as above. The keyframes move at an even pace, each from where the
// previous left its property.
enum class KeyframeAnimationOptions : std::uint32_t {
    None = 0,
    AllowUserInteraction = 1 << 1,
    BeginFromCurrentState = 1 << 2,
    Repeat = 1 << 3,
    Autoreverse = 1 << 4,
};

inline constexpr KeyframeAnimationOptions operator|(KeyframeAnimationOptions a, KeyframeAnimationOptions b) {
    return static_cast<KeyframeAnimationOptions>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

} // namespace quoravel::platform::ui
