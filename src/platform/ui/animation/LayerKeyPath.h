#pragma once

#include "platform/ui/Layer.h"
#include "platform/ui/animation/AnimatableValue.h"

#include <optional>
#include <string_view>

namespace quoravel::platform::ui {

// A layer property that animations can drive, named by its key path:
// "position", "bounds", "bounds.origin", "bounds.size", "opacity",
// "transform", "transform.rotation.z" (also "transform.rotation"),
// "transform.scale" (both axes), "transform.scale.x", "transform.scale.y",
// "transform.translation.x", "transform.translation.y", "backgroundColor",
// "cornerRadius", "shadowOpacity", "strokeStart" and "strokeEnd". The parts of
// the transform read and write one component of the transform taken apart
// (see AnimatableValue), leaving the others as they are. A value; any thread.
class LayerKeyPath {
public:
    static std::optional<LayerKeyPath> parse(std::string_view keyPath);

    AnimatableValue::Kind kind() const;
    AnimatableValue read(const LayerState& state) const;
    // A value of another kind than the path's is ignored.
    void write(LayerState& state, const AnimatableValue& value) const;
    std::string_view name() const;
    friend bool operator==(const LayerKeyPath&, const LayerKeyPath&) = default;

private:
    enum class Id {
        Position, Bounds, BoundsOrigin, BoundsSize, Opacity, Transform, Rotation, Scale, ScaleX, ScaleY,
        TranslationX, TranslationY, BackgroundColor, CornerRadius, ShadowOpacity, StrokeStart, StrokeEnd
    };
    explicit LayerKeyPath(Id id) : id_(id) {}
    Id id_;
};

} // namespace quoravel::platform::ui
