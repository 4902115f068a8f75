/*
 * Turns key path strings into typed access to the fields of a LayerState. One table, indexed by
 * Id, gives each path its name and the kind of value it carries; parse searches it by name, while
 * kind and name look it up by id. A parsed path then reads its property out of a state or writes a
 * value into one. Writing checks the kind first and limits some numbers to their valid range, so a
 * value read back can differ from the one written.
 */
#include "platform/ui/animation/LayerKeyPath.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quoravel::platform::ui {

namespace {
using Kind = AnimatableValue::Kind;
} // namespace

// Kept in the order of the Id enumeration.
static constexpr std::array<std::pair<std::string_view, Kind>, 17> paths{{
    {"position", Kind::Point},
    {"bounds", Kind::Rect},
    {"bounds.origin", Kind::Point},
    {"bounds.size", Kind::Size},
    {"opacity", Kind::Number},
    {"transform", Kind::Transform},
    {"transform.rotation.z", Kind::Number},
    {"transform.scale", Kind::Number},
    {"transform.scale.x", Kind::Number},
    {"transform.scale.y", Kind::Number},
    {"transform.translation.x", Kind::Number},
    {"transform.translation.y", Kind::Number},
    {"backgroundColor", Kind::Color},
    {"cornerRadius", Kind::Number},
    {"shadowOpacity", Kind::Number},
    {"strokeStart", Kind::Number},
    {"strokeEnd", Kind::Number},
}};

// The position of a match in the table becomes the Id, so a row out of step with the enumeration
// would make a name drive another property. "cornerRadius", for example, is found at index 13,
// which is Id::CornerRadius.
std::optional<LayerKeyPath> LayerKeyPath::parse(std::string_view keyPath) {
    // The short spelling has no row of its own; once parsed, name() gives "transform.rotation.z"
    // and both spellings compare equal.
    if (keyPath == "transform.rotation")
        return LayerKeyPath(Id::Rotation);
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (paths[i].first == keyPath)
            return LayerKeyPath(static_cast<Id>(i));
    // Matching is exact and case-sensitive, so an unknown or empty path ends here.
    return std::nullopt;
}

AnimatableValue::Kind LayerKeyPath::kind() const { return paths[static_cast<std::size_t>(id_)].second; }
std::string_view LayerKeyPath::name() const { return paths[static_cast<std::size_t>(id_)].first; }

AnimatableValue LayerKeyPath::read(const LayerState& s) const {
    using T = AnimatableValue::TransformComponent;
    switch (id_) {
    case Id::Position: return s.position;
    case Id::Bounds: return s.bounds;
    case Id::BoundsOrigin: return s.bounds.origin;
    case Id::BoundsSize: return s.bounds.size;
    case Id::Opacity: return s.opacity;
    case Id::Transform: return s.transform;
    case Id::Rotation: return AnimatableValue(s.transform).component(T::Rotation);
    // One number cannot describe two axes, so the uniform scale reports the x axis: a layer scaled
    // 2 by 3 reads as 2.
    case Id::Scale:
    case Id::ScaleX: return AnimatableValue(s.transform).component(T::ScaleX);
    case Id::ScaleY: return AnimatableValue(s.transform).component(T::ScaleY);
    // Translation is stored directly in the transform, so it needs no taking apart.
    case Id::TranslationX: return s.transform.tx;
    case Id::TranslationY: return s.transform.ty;
    // No colour reads as clear; the block animations fade from the target's
    // hue instead (see ViewAnimationContext).
    case Id::BackgroundColor: return s.backgroundColor.value_or(Color::clear());
    case Id::CornerRadius: return s.cornerRadius;
    case Id::ShadowOpacity: return s.shadowOpacity;
    case Id::StrokeStart: return s.strokeStart;
    case Id::StrokeEnd: return s.strokeEnd;
    }
    return 0.0;
}

void LayerKeyPath::write(LayerState& s, const AnimatableValue& v) const {
    using T = AnimatableValue::TransformComponent;
    // Past this check each case can use the accessor that belongs to its path's kind.
    if (v.kind() != kind())
        return;
    // Replaces the listed components one after another, each on the result of the last, and stores
    // the transform once at the end. Writing 2 to the uniform scale thus sets both axes to 2.
    auto setComponents = [&](std::initializer_list<int> components) {
        AnimatableValue t(s.transform);
        for (int c : components)
            t = t.withComponent(c, v.number());
        s.transform = t.transform();
    };
    switch (id_) {
    case Id::Position: s.position = v.point(); break;
    case Id::Bounds: s.bounds = v.rect(); break;
    case Id::BoundsOrigin: s.bounds.origin = v.point(); break;
    case Id::BoundsSize: s.bounds.size = v.size(); break;
    // Curves that overshoot can produce values outside the range; an opacity of 1.2 is stored as 1
    // and one of -0.1 as 0.
    case Id::Opacity: s.opacity = std::clamp(v.number(), 0.0, 1.0); break;
    case Id::Transform: s.transform = v.transform(); break;
    case Id::Rotation: setComponents({T::Rotation}); break;
    case Id::Scale: setComponents({T::ScaleX, T::ScaleY}); break;
    case Id::ScaleX: setComponents({T::ScaleX}); break;
    case Id::ScaleY: setComponents({T::ScaleY}); break;
    case Id::TranslationX: s.transform.tx = v.number(); break;
    case Id::TranslationY: s.transform.ty = v.number(); break;
    case Id::BackgroundColor: s.backgroundColor = v.color(); break;
    // Only the lower end is limited; a radius has no upper bound here.
    case Id::CornerRadius: s.cornerRadius = std::max(0.0, v.number()); break;
    case Id::ShadowOpacity: s.shadowOpacity = std::clamp(v.number(), 0.0, 1.0); break;
    case Id::StrokeStart: s.strokeStart = std::clamp(v.number(), 0.0, 1.0); break;
    case Id::StrokeEnd: s.strokeEnd = std::clamp(v.number(), 0.0, 1.0); break;
    }
}

} // namespace quoravel::platform::ui
