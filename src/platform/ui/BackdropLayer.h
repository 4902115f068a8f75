#pragma once

#include "platform/ui/Layer.h"

#include <vector>

namespace quoravel::platform::ui {

// A layer that shows what lies behind it blurred by `blurRadius` points,
// saturated by `saturation` (1: unchanged) and covered with `tint`. Only
// what was drawn into the target surface before it counts as "behind".
class BackdropLayer : public Layer {
public:
    static std::shared_ptr<BackdropLayer> create() { return std::make_shared<BackdropLayer>(); }
    BackdropLayer() { instances().push_back(this); }
    ~BackdropLayer() override { std::erase(instances(), this); }
    BackdropLayer(const BackdropLayer&) = delete;
    BackdropLayer& operator=(const BackdropLayer&) = delete;
    // Every backdrop layer alive, for whoever repaints a window in parts: a
    // backdrop reads what was drawn under it, so it repaints whole or not at all.
    static std::vector<const BackdropLayer*>& instances() {
        // Never destroyed: layers kept by other statics may go after it would.
        static auto* all = new std::vector<const BackdropLayer*>;
        return *all;
    }
    Kind kind() const override { return Kind::Backdrop; }

    double blurRadius() const { return blurRadius_; }
    void setBlurRadius(double radius) {
        blurRadius_ = std::max(0.0, radius);
        markDisplayChanged();
    }
    double saturation() const { return saturation_; }
    void setSaturation(double value) {
        saturation_ = value;
        markDisplayChanged();
    }
    std::optional<Color> tint() const { return tint_; }
    void setTint(std::optional<Color> tint) {
        tint_ = tint;
        markDisplayChanged();
    }

private:
    double blurRadius_ = 20;
    double saturation_ = 1.8;
    std::optional<Color> tint_;
};

} // namespace quoravel::platform::ui
