/*
 * Lays out a row of item views over a background worked out from the bar tint and translucency.
 * setItems rebuilds the views in step with the items, and layoutSubviews walks both lists by the
 * same index, once to measure and once to place.
 */
#include "platform/ui/controllers/Toolbar.h"

#include "platform/ui/controllers/BarStyle.h"

#include "platform/ui/controllers/BarItemViews.h"
#include "platform/ui/controls/BarButtonItem.h"

namespace quoravel::platform::ui {

namespace {
constexpr double gap = 8;
}

Toolbar::Toolbar(const Rect& frame) : View(frame) {
    // Every toolbar starts with the application's look.
    const BarStyle& style = BarStyle::toolbars();
    barTint_ = style.barTintColor;
    translucent_ = style.translucent;
    if (style.tintColor)
        setTintColor(style.tintColor);
    applyBackground();
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
    // A view that has since been moved to another superview is left where it is.
    for (auto& view : views_)
        if (view && view->superview() == this)
            view->removeFromSuperview();
    items_ = std::move(items);
    views_.clear();
    for (const auto& item : items_) {
        // A null view is stored too, so that views_ keeps one entry per item and the indexes
        // match.
        views_.push_back(makeBarItemView(item));
        if (views_.back())
            addSubview(views_.back());
    }
    setNeedsLayout();
}

void Toolbar::setBarTintColor(std::optional<Color> color) {
    barTint_ = color;
    applyBackground();
}

void Toolbar::setTranslucent(bool translucent) {
    translucent_ = translucent;
    applyBackground();
}

void Toolbar::applyBackground() {
    Color base = barTint_.value_or(Color::gray(0.97));
    // Translucency scales the tint's own alpha: 0.5 becomes 0.425.
    setBackgroundColor(translucent_ ? base.withAlpha(base.alpha * 0.85) : base);
    setOpaque(!translucent_);
}

std::shared_ptr<View> Toolbar::viewForItem(std::size_t index) const {
    return index < views_.size() ? views_[index] : nullptr;
}

// In a bar 320 wide, two 40-wide buttons around one flexible space use 8 + 48 + 48 = 104. The
// space takes 216, so the second button starts at 272 and ends 8 short of the right edge.
void Toolbar::layoutSubviews() {
    Rect b = bounds();
    double used = gap;
    int flexible = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        if (item->systemItem() == BarButtonSystemItem::FlexibleSpace) {
            ++flexible;
            continue;
        }
        used += (item->isSpace() ? item->width() : (views_[i] ? views_[i]->frame().width() : 0)) + gap;
    }
    // When the items are too wide, flexible spaces shrink to nothing instead of going negative and
    // pulling items back over each other.
    double share = flexible > 0 ? std::max(0.0, b.width() - used) / flexible : 0;
    double x = gap;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        if (item->systemItem() == BarButtonSystemItem::FlexibleSpace) {
            x += share;
            continue;
        }
        if (item->isSpace()) {
            x += item->width() + gap;
            continue;
        }
        if (auto& view = views_[i]) {
            Rect f = view->frame();
            view->setFrame({x, (b.height() - f.height()) / 2, f.width(), f.height()});
            x += f.width() + gap;
        }
    }
}

} // namespace quoravel::platform::ui
