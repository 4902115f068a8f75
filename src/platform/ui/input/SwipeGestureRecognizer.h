#pragma once

#include "platform/ui/input/GestureRecognizer.h"

#include <cstdint>

namespace quoravel::platform::ui {

enum class SwipeDirection : std::uint32_t { Right = 1 << 0, Left = 1 << 1, Up = 1 << 2, Down = 1 << 3 };
inline SwipeDirection operator|(SwipeDirection a, SwipeDirection b) {
    return static_cast<SwipeDirection>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
inline bool contains(SwipeDirection set, SwipeDirection d) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(d)) != 0;
}

// A quick straight stroke in one of the allowed directions (right by
// default): recognised as soon as the finger has travelled
// `minimumDistance` points that way, within `maximumDuration` of touching
// down, keeping within half that distance of the line. Discrete; the
// direction it saw is `recognizedDirection`.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double minimumDistance = 50;
    static constexpr Duration maximumDuration = std::chrono::milliseconds(500);

    using GestureRecognizer::GestureRecognizer;

    SwipeDirection direction() const { return direction_; }
    void setDirection(SwipeDirection direction) { direction_ = direction; }
    SwipeDirection recognizedDirection() const { return recognized_; }

protected:
    void touchesBegan(const TouchList& touches) override;
    void touchesMoved(const TouchList& touches) override;
    void touchesEnded(const TouchList& touches) override;

private:
    SwipeDirection direction_ = SwipeDirection::Right;
    SwipeDirection recognized_ = SwipeDirection::Right;
    Point startRoot_;
    TimePoint startTime_{};
};

} // namespace quoravel::platform::ui
