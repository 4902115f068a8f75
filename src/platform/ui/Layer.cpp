#include "platform/ui/Layer.h"

#include "platform/foundation/Error.h"
#include "platform/ui/animation/ViewAnimationContext.h"

#include <algorithm>

namespace quoravel::platform::ui {

Layer::~Layer() {
    for (auto& sublayer : sublayers_)
        sublayer->superlayer_ = nullptr;
}

void Layer::willChange(std::string_view keyPath) { ViewAnimationContext::layerWillChange(*this, keyPath); }

LayerState Layer::presentation() const {
    LayerState state = model_;
    if (presentationSource_)
        presentationSource_->applyPresentation(*this, state);
    return state;
}

void Layer::setBounds(const Rect& bounds) {
    willChange("bounds");
    model_.bounds = bounds;
    setNeedsDisplay();
}

void Layer::setPosition(Point position) {
    willChange("position");
    model_.position = position;
}
void Layer::setAnchorPoint(Point anchorPoint) { model_.anchorPoint = anchorPoint; }
void Layer::setTransform(const AffineTransform& transform) {
    willChange("transform");
    model_.transform = transform;
}

AffineTransform Layer::transformToSuperlayer(const LayerState& s) {
    // Own coordinates → relative to the anchor point → transformed → placed
    // at the position.
    double ax = s.bounds.x() + s.anchorPoint.x * s.bounds.width();
    double ay = s.bounds.y() + s.anchorPoint.y * s.bounds.height();
    return AffineTransform::translation(-ax, -ay)
        .concat(s.transform)
        .concat(AffineTransform::translation(s.position.x, s.position.y));
}

Rect Layer::frame() const {
    const Rect& b = model_.bounds;
    return transformToSuperlayer().apply(Rect{b.origin, b.size});
}

void Layer::setFrame(const Rect& frame) {
    willChange("position");
    willChange("bounds");
    if (model_.transform.isIdentity()) {
        model_.bounds.size = frame.size;
        model_.position = {frame.x() + model_.anchorPoint.x * frame.width(),
                           frame.y() + model_.anchorPoint.y * frame.height()};
        setNeedsDisplay();
        return;
    }
    Rect current = this->frame();
    model_.position.x += frame.midX() - current.midX();
    model_.position.y += frame.midY() - current.midY();
}

void Layer::setOpacity(double opacity) {
    willChange("opacity");
    model_.opacity = std::clamp(opacity, 0.0, 1.0);
}
void Layer::setHidden(bool hidden) { model_.hidden = hidden; }
void Layer::setMasksToBounds(bool masks) { model_.masksToBounds = masks; }
void Layer::setBackgroundColor(std::optional<Color> color) {
    willChange("backgroundColor");
    model_.backgroundColor = color;
}
void Layer::setCornerRadius(double radius) { model_.cornerRadius = std::max(0.0, radius); }
void Layer::setBorderWidth(double width) { model_.borderWidth = std::max(0.0, width); }
void Layer::setBorderColor(Color color) { model_.borderColor = color; }
void Layer::setShadowColor(std::optional<Color> color) { model_.shadowColor = color; }
void Layer::setShadowOpacity(double opacity) { model_.shadowOpacity = std::clamp(opacity, 0.0, 1.0); }
void Layer::setShadowOffset(Size offset) { model_.shadowOffset = offset; }
void Layer::setShadowRadius(double radius) { model_.shadowRadius = std::max(0.0, radius); }
void Layer::setShadowPath(std::optional<Path> path) { model_.shadowPath = std::move(path); }

void Layer::setContents(std::shared_ptr<const Image> image) {
    contents_ = std::move(image);
    setNeedsDisplay();
}

void Layer::setContentsGravity(ContentMode mode) { contentsGravity_ = mode; }
void Layer::setContentsTint(std::optional<Color> tint) { contentsTint_ = tint; }

void Layer::setMask(std::shared_ptr<Layer> mask) {
    if (mask && mask->superlayer_)
        mask->removeFromSuperlayer();
    mask_ = std::move(mask);
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) { insertSublayer(std::move(layer), sublayers_.size()); }

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
    if (!layer || layer.get() == this)
        fatalError("Layer: cannot add a layer to itself");
    for (Layer* up = this; up; up = up->superlayer_)
        if (up == layer.get())
            fatalError("Layer: cannot add an ancestor as a sublayer");
    if (layer->superlayer_ == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
        auto from = static_cast<std::size_t>(it - sublayers_.begin());
        sublayers_.erase(it);
        if (index > from)
            --index;
    } else if (layer->superlayer_) {
        layer->superlayer_->detachSublayer(layer.get());
    }
    index = std::min(index, sublayers_.size());
    layer->superlayer_ = this;
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Layer::insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == sibling; });
    if (it == sublayers_.end())
        return addSublayer(std::move(layer));
    insertSublayer(std::move(layer), static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void Layer::insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == sibling; });
    if (it == sublayers_.end())
        return insertSublayer(std::move(layer), 0);
    insertSublayer(std::move(layer), static_cast<std::size_t>(it - sublayers_.begin()));
}

void Layer::removeFromSuperlayer() {
    if (superlayer_)
        superlayer_->detachSublayer(this);
}

void Layer::detachSublayer(Layer* layer) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == layer; });
    if (it == sublayers_.end())
        return;
    auto keep = *it; // the caller may hold the last other reference
    sublayers_.erase(it);
    keep->superlayer_ = nullptr;
}

} // namespace quoravel::platform::ui
