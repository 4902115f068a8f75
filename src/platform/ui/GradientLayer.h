#pragma once

#include "platform/ui/Layer.h"

namespace quoravel::platform::ui {

// A linear gradient across the bounds: `colors` at `locations` (0...1; evenly
// spread when empty) from `startPoint` to `endPoint` in unit coordinates.
class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> create() { return std::make_shared<GradientLayer>(); }
    Kind kind() const override { return Kind::Gradient; }

    const std::vector<Color>& colors() const { return model_.colors; }
    void setColors(std::vector<Color> colors) {
        model_.colors = std::move(colors);
        markDisplayChanged();
    }
    const std::vector<double>& locations() const { return model_.locations; }
    void setLocations(std::vector<double> locations) {
        model_.locations = std::move(locations);
        markDisplayChanged();
    }
    Point startPoint() const { return model_.startPoint; }
    void setStartPoint(Point p) {
        model_.startPoint = p;
        markDisplayChanged();
    }
    Point endPoint() const { return model_.endPoint; }
    void setEndPoint(Point p) {
        model_.endPoint = p;
        markDisplayChanged();
    }
};

} // namespace quoravel::platform::ui
