#include "platform/ui/Layer.h"

#include "platform/foundation/Error.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/animation/LayerAnimationSet.h"
#include "platform/ui/animation/ViewAnimationContext.h"

#include <algorithm>

namespace quoravel::platform::ui {

Layer::~Layer() {
    for (auto& sublayer : sublayers_)
        sublayer->superlayer_ = nullptr;
    if (mask_ && mask_->maskedLayer_ == this)
        mask_->maskedLayer_ = nullptr;
}

// Shows nothing of itself or of what lies under it.
bool Layer::keepsOutOfSight() const {
    if (model_.hidden)
        return true;
    if (model_.opacity > 0 || !presentationSource_)
        return model_.opacity <= 0;
    // Fading in or out shows something; another source (an interactive
    // transition holding the layer at some point) may show it too.
    if (animations_ && presentationSource_.get() == animations_.get())
        return !animations_->animatesOpacity();
    return false;
}

bool Layer::isShownInWindow() const {
    const Layer* l = this;
    for (;;) {
        if (l->keepsOutOfSight())
            return false;
        const Layer* up = l->superlayer_ ? l->superlayer_ : l->maskedLayer_;
        if (!up)
            break;
        l = up;
    }
    return dynamic_cast<const Window*>(l->owningView_) != nullptr;
}

void Layer::markDisplayChanged(Self self) const { tellWindow(self, std::nullopt); }

void Layer::markContentChanged(const Rect& area) const { tellWindow(Self::Check, area); }

void Layer::tellWindow(Self self, const std::optional<Rect>& area) const {
    const Layer* l = this;
    if (self == Self::Check && l->keepsOutOfSight())
        return;
    for (;;) {
        const Layer* up = l->superlayer_ ? l->superlayer_ : l->maskedLayer_;
        if (!up)
            break;
        l = up;
        if (l->keepsOutOfSight())
            return;
    }
    if (auto* window = dynamic_cast<Window*>(l->owningView_))
        window->layerDisplayChanged(*this, area);
}

Rect Layer::contentsArea(const std::shared_ptr<const Image>& image, const Rect& b) const {
    if (!image)
        return b;
    // As the renderer places it; a picture larger than the bounds reaches out.
    const Rect placed = image->isResizable() ? b : GraphicsContext::contentRect(contentsGravity_, image->size(), b);
    return b.unionWith(placed);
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
    if (model_.bounds == bounds)
        return;
    const auto before = paintedBoxInSuperlayer();
    model_.bounds = bounds;
    needsDisplay_ = true;
    tellResized(before);
}

void Layer::setPosition(Point position) {
    willChange("position");
    if (model_.position == position)
        return;
    const LayerState before = model_;
    model_.position = position;
    tellMoved(before);
}

std::optional<Rect> Layer::paintedBox(int& budget) const {
    // A shape's path may go anywhere, whatever the bounds.
    if (--budget < 0 || mask_ || kind() == Kind::Shape)
        return std::nullopt;
    const LayerState s = presentation();
    double reach = 2 + s.borderWidth;
    if (s.shadowOpacity > 0 && s.shadowColor)
        reach += s.shadowRadius * 2 + std::max(std::abs(s.shadowOffset.width), std::abs(s.shadowOffset.height));
    Rect box = contentsArea(contents_, model_.bounds);
    if (owningView_)
        box = box.unionWith(owningView_->drawnArea());
    box = box.insetBy(-reach, -reach);
    if (s.masksToBounds && sublayers_.empty())
        return box;
    for (const auto& sublayer : sublayers_) {
        auto inner = sublayer->paintedBox(budget);
        if (!inner)
            return std::nullopt;
        const Rect placed = transformToSuperlayer(sublayer->presentation()).apply(*inner);
        box = box.unionWith(s.masksToBounds ? placed.intersection(s.bounds) : placed);
    }
    return box;
}

std::optional<Rect> Layer::ownPaintArea(const LayerState& s) const {
    if (kind() == Kind::Shape || (owningView_ && s.bounds != model_.bounds))
        return std::nullopt;
    Rect box = s.bounds.unionWith(contentsArea(contents_, s.bounds));
    if (owningView_)
        box = box.unionWith(owningView_->drawnArea());
    if (!s.masksToBounds && s.shadowOpacity > 0 && s.shadowColor) {
        const Rect shape = s.shadowPath ? s.shadowPath->bounds() : s.bounds;
        const double blur = s.shadowRadius * 2 + 2;
        box = box.unionWith(shape.offsetBy(s.shadowOffset.width, s.shadowOffset.height).insetBy(-blur, -blur));
    }
    const double reach = 2 + s.borderWidth;
    return box.insetBy(-reach, -reach);
}

bool Layer::presentedAsModel() const {
    return !presentationSource_ || (presentationSource_.get() == animations_.get() && animations_->empty());
}

std::optional<Rect> Layer::paintedBoxInSuperlayer() const {
    // Only a layer presented where its model is (no animation, no
    // interactive transition) is where the model says it is.
    if (!superlayer_ || !presentedAsModel() || !isShownInWindow())
        return std::nullopt;
    int budget = 64;
    auto box = paintedBox(budget);
    if (!box)
        return std::nullopt;
    return transformToSuperlayer().apply(*box);
}

void Layer::tellResized(const std::optional<Rect>& before) const {
    const auto after = before ? paintedBoxInSuperlayer() : std::nullopt;
    if (!after) {
        markDisplayChanged();
        return;
    }
    superlayer_->markContentChanged(before->unionWith(*after));
}

void Layer::tellMoved(const LayerState& before) const {
    // Only a layer presented where its model is (no animation, no
    // interactive transition) is where the model says it was and is.
    int budget = 64;
    std::optional<Rect> box;
    if (superlayer_ && !keepsOutOfSight() && presentedAsModel())
        box = paintedBox(budget);
    if (!box) {
        markDisplayChanged();
        return;
    }
    superlayer_->markContentChanged(transformToSuperlayer(before).apply(*box).unionWith(transformToSuperlayer().apply(*box)));
}
void Layer::setAnchorPoint(Point anchorPoint) {
    if (model_.anchorPoint == anchorPoint)
        return;
    model_.anchorPoint = anchorPoint;
    markDisplayChanged();
}
void Layer::setTransform(const AffineTransform& transform) {
    willChange("transform");
    if (model_.transform == transform)
        return;
    model_.transform = transform;
    markDisplayChanged();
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
        const LayerState before = model_;
        const bool resized = model_.bounds.size != frame.size;
        const auto boxBefore = resized ? paintedBoxInSuperlayer() : std::nullopt;
        model_.bounds.size = frame.size;
        model_.position = {frame.x() + model_.anchorPoint.x * frame.width(),
                           frame.y() + model_.anchorPoint.y * frame.height()};
        if (resized) {
            needsDisplay_ = true;
            tellResized(boxBefore);
        } else if (model_.position != before.position) {
            tellMoved(before);
        }
        return;
    }
    const LayerState before = model_;
    Rect current = this->frame();
    model_.position.x += frame.midX() - current.midX();
    model_.position.y += frame.midY() - current.midY();
    if (model_.position != before.position)
        tellMoved(before);
}

void Layer::setOpacity(double opacity) {
    willChange("opacity");
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (model_.opacity == opacity)
        return;
    model_.opacity = opacity;
    markDisplayChanged(Self::Ignore);
    Animator::shared().visibilityMayHaveChanged();
}
void Layer::setHidden(bool hidden) {
    if (model_.hidden == hidden)
        return;
    model_.hidden = hidden;
    markDisplayChanged(Self::Ignore);
    Animator::shared().visibilityMayHaveChanged();
}
void Layer::setMasksToBounds(bool masks) {
    model_.masksToBounds = masks;
    markDisplayChanged();
}
void Layer::setBackgroundColor(std::optional<Color> color) {
    willChange("backgroundColor");
    if (model_.backgroundColor == color)
        return;
    model_.backgroundColor = color;
    markDisplayChanged();
}
void Layer::setCornerRadius(double radius) {
    model_.cornerRadius = std::max(0.0, radius);
    markDisplayChanged();
}
void Layer::setBorderWidth(double width) {
    model_.borderWidth = std::max(0.0, width);
    markDisplayChanged();
}
void Layer::setBorderColor(Color color) {
    model_.borderColor = color;
    markDisplayChanged();
}
void Layer::setShadowColor(std::optional<Color> color) {
    model_.shadowColor = color;
    markDisplayChanged();
}
void Layer::setShadowOpacity(double opacity) {
    model_.shadowOpacity = std::clamp(opacity, 0.0, 1.0);
    markDisplayChanged();
}
void Layer::setShadowOffset(Size offset) {
    model_.shadowOffset = offset;
    markDisplayChanged();
}
void Layer::setShadowRadius(double radius) {
    model_.shadowRadius = std::max(0.0, radius);
    markDisplayChanged();
}
void Layer::setShadowPath(std::optional<Path> path) {
    model_.shadowPath = std::move(path);
    markDisplayChanged();
}

void Layer::setContents(std::shared_ptr<const Image> image) {
    if (contents_ == image)
        return;
    const Rect before = contentsArea(contents_, model_.bounds);
    contents_ = std::move(image);
    needsDisplay_ = true;
    markContentChanged(before.unionWith(contentsArea(contents_, model_.bounds)));
}

void Layer::setContentsGravity(ContentMode mode) {
    contentsGravity_ = mode;
    markDisplayChanged();
}
void Layer::setContentsTint(std::optional<Color> tint) {
    if (contentsTint_ == tint)
        return;
    contentsTint_ = tint;
    if (contents_)
        markContentChanged(contentsArea(contents_, model_.bounds));
}

void Layer::setMask(std::shared_ptr<Layer> mask) {
    if (mask && mask->superlayer_)
        mask->removeFromSuperlayer();
    if (mask_ && mask_->maskedLayer_ == this)
        mask_->maskedLayer_ = nullptr;
    mask_ = std::move(mask);
    if (mask_)
        mask_->maskedLayer_ = this;
    markDisplayChanged();
    Animator::shared().visibilityMayHaveChanged();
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
    markDisplayChanged();
    Animator::shared().visibilityMayHaveChanged();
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
    markDisplayChanged();
}

} // namespace quoravel::platform::ui
