#include "platform/ui/animation/AnimatableValue.h"

#include "platform/foundation/Error.h"

#include <cmath>
#include <numbers>

namespace quoravel::platform::ui {

namespace {
void requireKind(AnimatableValue::Kind actual, AnimatableValue::Kind wanted) {
    if (actual != wanted)
        fatalError("AnimatableValue read as another kind than it holds");
}
} // namespace

AnimatableValue::AnimatableValue(double number) : kind_(Kind::Number), count_(1), c_{number} {}
AnimatableValue::AnimatableValue(Point p) : kind_(Kind::Point), count_(2), c_{p.x, p.y} {}
AnimatableValue::AnimatableValue(Size s) : kind_(Kind::Size), count_(2), c_{s.width, s.height} {}
AnimatableValue::AnimatableValue(const Rect& r)
    : kind_(Kind::Rect), count_(4), c_{r.origin.x, r.origin.y, r.size.width, r.size.height} {}
AnimatableValue::AnimatableValue(const Color& k)
    : kind_(Kind::Color), count_(4), c_{k.red, k.green, k.blue, k.alpha} {}

// The linear part is read as a scale along x, a turn, a scale along y and a
// shear: its first row is sx·(cos θ, sin θ) and its second is
// sy·(−sin θ, cos θ) + m·(cos θ, sin θ).
AnimatableValue::AnimatableValue(const AffineTransform& t) : kind_(Kind::Transform), count_(6) {
    const double sx = std::hypot(t.a, t.b);
    double angle = 0, sy = 0, shear = 0;
    if (sx > 0) {
        angle = std::atan2(t.b, t.a);
        sy = (t.a * t.d - t.b * t.c) / sx;
        shear = (t.a * t.c + t.b * t.d) / sx;
    } else {
        // A degenerate first row: keep the second row as a plain scale.
        sy = std::hypot(t.c, t.d);
        angle = sy > 0 ? std::atan2(-t.c, t.d) : 0;
    }
    c_ = {t.tx, t.ty, sx, sy, angle, shear};
}

double AnimatableValue::number() const {
    requireKind(kind_, Kind::Number);
    return c_[0];
}
Point AnimatableValue::point() const {
    requireKind(kind_, Kind::Point);
    return {c_[0], c_[1]};
}
Size AnimatableValue::size() const {
    requireKind(kind_, Kind::Size);
    return {c_[0], c_[1]};
}
Rect AnimatableValue::rect() const {
    requireKind(kind_, Kind::Rect);
    return {c_[0], c_[1], c_[2], c_[3]};
}
Color AnimatableValue::color() const {
    requireKind(kind_, Kind::Color);
    return {c_[0], c_[1], c_[2], c_[3]};
}
AffineTransform AnimatableValue::transform() const {
    requireKind(kind_, Kind::Transform);
    const double tx = c_[0], ty = c_[1], sx = c_[2], sy = c_[3], angle = c_[4], shear = c_[5];
    const double cs = std::cos(angle), sn = std::sin(angle);
    return {sx * cs, sx * sn, -sy * sn + shear * cs, sy * cs + shear * sn, tx, ty};
}

AnimatableValue AnimatableValue::withComponent(int index, double value) const {
    AnimatableValue result = *this;
    if (index >= 0 && index < count_)
        result.c_[index] = value;
    return result;
}

AnimatableValue AnimatableValue::interpolate(const AnimatableValue& a, const AnimatableValue& b, double f) {
    if (a.kind_ != b.kind_)
        return f >= 1 ? b : a;
    AnimatableValue result = a;
    for (int i = 0; i < a.count_; ++i) {
        double to = b.c_[i];
        if (a.kind_ == Kind::Transform && i == 4) {
            constexpr double pi = std::numbers::pi;
            while (to - a.c_[i] > pi)
                to -= 2 * pi;
            while (to - a.c_[i] < -pi)
                to += 2 * pi;
        }
        result.c_[i] = a.c_[i] + (to - a.c_[i]) * f;
    }
    return result;
}

AnimatableValue AnimatableValue::plus(const AnimatableValue& other) const {
    if (kind_ != other.kind_)
        return *this;
    AnimatableValue result = *this;
    for (int i = 0; i < count_; ++i)
        result.c_[i] += other.c_[i];
    return result;
}

AnimatableValue AnimatableValue::minus(const AnimatableValue& other) const {
    if (kind_ != other.kind_)
        return *this;
    AnimatableValue result = *this;
    for (int i = 0; i < count_; ++i)
        result.c_[i] -= other.c_[i];
    return result;
}

AnimatableValue AnimatableValue::scaled(double factor) const {
    AnimatableValue result = *this;
    for (int i = 0; i < count_; ++i)
        result.c_[i] *= factor;
    return result;
}

} // namespace quoravel::platform::ui
