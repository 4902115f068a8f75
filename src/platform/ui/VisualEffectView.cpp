#include "platform/ui/VisualEffectView.h"

namespace quoravel::platform::ui {

VisualEffectView::VisualEffectView(BlurEffectStyle style, const Rect& frame)
    : View(frame, BackdropLayer::create()), style_(style) {
    setOpaque(false);
    setStyle(style);
    attachContentView();
}

void VisualEffectView::setStyle(BlurEffectStyle style) {
    style_ = style;
    auto& backdrop = backdropLayer();
    // The looks of the phone's blur styles: a strong blur, more saturated,
    // under a dark or light veil.
    switch (style) {
    case BlurEffectStyle::Dark:
        backdrop.setBlurRadius(20);
        backdrop.setSaturation(1.8);
        backdrop.setTint(Color(0.11, 0.11, 0.11, 0.73));
        break;
    case BlurEffectStyle::Light:
        backdrop.setBlurRadius(30);
        backdrop.setSaturation(1.8);
        backdrop.setTint(Color(1, 1, 1, 0.3));
        break;
    case BlurEffectStyle::ExtraLight:
        backdrop.setBlurRadius(20);
        backdrop.setSaturation(1.8);
        backdrop.setTint(Color(0.97, 0.97, 0.97, 0.82));
        break;
    }
    setNeedsDisplay();
}

void VisualEffectView::attachContentView() {
    if (contentView_)
        return;
    contentView_ = View::create(bounds());
    contentView_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    View::addSubview(contentView_);
}

} // namespace quoravel::platform::ui
