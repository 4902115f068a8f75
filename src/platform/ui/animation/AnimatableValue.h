#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <array>

namespace quoravel::platform::ui {

// One value of an animated property: a number, point, size, rectangle,
// affine transform or colour, held as a few components so that animations
// interpolate, add and scale them alike. A transform is held decomposed
// (translation, scale, rotation, shear), so that a turn interpolates as a
// turn instead of shrinking through the midpoint. A value; any thread.
class AnimatableValue {
public:
    enum class Kind { Number, Point, Size, Rect, Transform, Color };

    AnimatableValue() : AnimatableValue(0.0) {}
    AnimatableValue(double number);
    AnimatableValue(Point point);
    AnimatableValue(Size size);
    AnimatableValue(const Rect& rect);
    AnimatableValue(const AffineTransform& transform);
    AnimatableValue(const Color& color);

    Kind kind() const { return kind_; }
    // Each reads the value as its own kind; asking for another kind is a
    // programming error and ends the process.
    double number() const;
    Point point() const;
    Size size() const;
    Rect rect() const;
    AffineTransform transform() const;
    Color color() const;

    // a + (b − a)·fraction. Angles of transforms take the shorter way round.
    // Values of different kinds give `b` when fraction ≥ 1, else `a`.
    static AnimatableValue interpolate(const AnimatableValue& a, const AnimatableValue& b, double fraction);
    // Componentwise sums and differences, for "by" values and cumulative
    // repeats; a mismatched kind leaves the left side as it is.
    AnimatableValue plus(const AnimatableValue& other) const;
    AnimatableValue minus(const AnimatableValue& other) const;
    AnimatableValue scaled(double factor) const;

    // The components of a transform, for key paths that animate one part.
    enum TransformComponent { TranslationX, TranslationY, ScaleX, ScaleY, Rotation, Shear };
    // One component (0 when out of range) and a copy with one replaced.
    double component(int index) const { return index >= 0 && index < count_ ? c_[index] : 0; }
    AnimatableValue withComponent(int index, double value) const;

    bool sameKind(const AnimatableValue& other) const { return kind_ == other.kind_; }
    friend bool operator==(const AnimatableValue&, const AnimatableValue&) = default;

private:
    Kind kind_;
    int count_;
    std::array<double, 6> c_{};
};

} // namespace quoravel::platform::ui
