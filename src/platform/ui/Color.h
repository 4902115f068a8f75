#pragma once

#include <algorithm>

namespace quoravel::platform::ui {

// An RGBA colour, components in 0...1, not premultiplied. A value; any thread.
// Parsing colour texts belongs to the screens, not here.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    constexpr Color() = default;
    constexpr Color(double r, double g, double b, double a = 1.0) : red(r), green(g), blue(b), alpha(a) {}

    static constexpr Color white(double alpha = 1.0) { return {1, 1, 1, alpha}; }
    static constexpr Color black(double alpha = 1.0) { return {0, 0, 0, alpha}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color gray(double white, double alpha = 1.0) { return {white, white, white, alpha}; }
    // The default tint of views that inherit none.
    static constexpr Color systemBlue() { return {0, 122.0 / 255, 1, 1}; }

    Color withAlpha(double a) const { return {red, green, blue, std::clamp(a, 0.0, 1.0)}; }
    bool isClear() const { return alpha <= 0; }
    friend bool operator==(const Color&, const Color&) = default;
};

} // namespace quoravel::platform::ui
