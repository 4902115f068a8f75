/*
 * Adds the shape properties to a layer and reports each change to the window. What can be animated
 * lives in the inherited `model_`, where a presentation source can override it for
 * `presentation()`; cap, join and fill rule are fields of the layer itself and take effect as set.
 */
#pragma once

#include "platform/ui/Layer.h"

namespace quoravel::platform::ui {

// A layer that draws a path: filled, stroked, or both; `strokeStart` and
// `strokeEnd` (0...1 of the path's length) draw part of the stroke.
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> create() { return std::make_shared<ShapeLayer>(); }
    Kind kind() const override { return Kind::Shape; }

    const std::optional<Path>& path() const { return model_.path; }
    // No path clears the shape. The change is reported without an area, because a path may paint
    // outside the bounds.
    void setPath(std::optional<Path> path) {
        model_.path = std::move(path);
        markDisplayChanged();
    }
    std::optional<Color> fillColor() const { return model_.fillColor; }
    void setFillColor(std::optional<Color> color) {
        model_.fillColor = color;
        markDisplayChanged();
    }
    std::optional<Color> strokeColor() const { return model_.strokeColor; }
    void setStrokeColor(std::optional<Color> color) {
        model_.strokeColor = color;
        markDisplayChanged();
    }
    double lineWidth() const { return model_.lineWidth; }
    void setLineWidth(double width) {
        model_.lineWidth = width;
        markDisplayChanged();
    }
    double strokeStart() const { return model_.strokeStart; }
    // Stored as given, without clamping to 0...1 or ordering against `strokeEnd`.
    void setStrokeStart(double value) {
        model_.strokeStart = value;
        markDisplayChanged();
    }
    double strokeEnd() const { return model_.strokeEnd; }
    void setStrokeEnd(double value) {
        model_.strokeEnd = value;
        markDisplayChanged();
    }
    LineCap lineCap() const { return lineCap_; }
    void setLineCap(LineCap cap) {
        lineCap_ = cap;
        markDisplayChanged();
    }
    LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(LineJoin join) {
        lineJoin_ = join;
        markDisplayChanged();
    }
    FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule rule) {
        fillRule_ = rule;
        markDisplayChanged();
    }

private:
    // Not part of `LayerState`, so a renderer has to read these three from the layer beside its
    // presentation state.
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
    FillRule fillRule_ = FillRule::NonZero;
};

} // namespace quoravel::platform::ui
