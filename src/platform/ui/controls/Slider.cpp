/*
 * Maps a number in a range to a thumb position and a drag back to a number. The setters clamp the
 * value and lay out the two tracks and the thumb from it; thumbRect does the forward mapping and
 * continueTracking the inverse, so the two must change together. Images are kept per state, and
 * refreshImages puts those of the current state into the three views, whose images then decide the
 * sizes used in layout. Control drives the tracking hooks, and value-changed is sent only from
 * them.
 */
#include "platform/ui/controls/Slider.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/input/SwipeGestureRecognizer.h"
#include "platform/ui/input/Touch.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform::ui {

Slider::Slider(const Rect& frame) : Control(frame) {
    setOpaque(false);
    minTrack_ = ImageView::create();
    maxTrack_ = ImageView::create();
    thumb_ = ImageView::create();
    // Touches must land on the slider itself, not on the views that draw it.
    for (auto& v : {minTrack_, maxTrack_, thumb_})
        v->setUserInteractionEnabled(false);
    minTrack_->setBackgroundColor(Color{0.0, 0.48, 1.0, 1});
    maxTrack_->setBackgroundColor(Color::gray(0.72));
    thumb_->setBackgroundColor(Color::white());
    thumb_->layer().setCornerRadius(defaultThumbSize / 2);
}

Slider::~Slider() = default;

void Slider::setValue(double value) {
    // NaN would pass through the clamp and spoil the layout, so a value that is not finite leaves
    // the old one in place.
    if (!std::isfinite(value))
        return;
    // std::clamp needs minimum_ <= maximum_, which the two range setters keep true.
    value_ = std::clamp(value, minimum_, maximum_);
    setNeedsLayout();
    if (superview())
        layoutSubviews();
}

void Slider::setMinimumValue(double minimum) {
    if (!std::isfinite(minimum))
        return;
    minimum_ = minimum;
    // The other end gives way: a minimum of 5 on a range of 0 to 1 makes it 5 to 5. Setting the
    // value again then clamps it to 5.
    maximum_ = std::max(maximum_, minimum_);
    setValue(value_);
}

void Slider::setMaximumValue(double maximum) {
    if (!std::isfinite(maximum))
        return;
    maximum_ = maximum;
    minimum_ = std::min(minimum_, maximum_);
    setValue(value_);
}

// Tries the exact set of flags, then single flags in the order highlighted, selected, disabled,
// then Normal. With images for Selected and Normal only, a highlighted and selected slider gets
// the Selected one. The result is null when none of these has an entry.
std::shared_ptr<const Image> Slider::lookup(const std::map<ControlState, std::shared_ptr<const Image>>& images,
                                            ControlState state) {
    if (auto it = images.find(state); it != images.end())
        return it->second;
    for (ControlState s : {ControlState::Highlighted, ControlState::Selected, ControlState::Disabled})
        if (contains(state, s))
            if (auto it = images.find(s); it != images.end())
                return it->second;
    if (auto it = images.find(ControlState::Normal); it != images.end())
        return it->second;
    return nullptr;
}

void Slider::setMinimumTrackImage(std::shared_ptr<const Image> image, ControlState state) {
    minTrackImages_[state] = std::move(image);
    refreshImages();
}

std::shared_ptr<const Image> Slider::minimumTrackImageForState(ControlState state) const {
    return lookup(minTrackImages_, state);
}

void Slider::setMaximumTrackImage(std::shared_ptr<const Image> image, ControlState state) {
    maxTrackImages_[state] = std::move(image);
    refreshImages();
}

std::shared_ptr<const Image> Slider::maximumTrackImageForState(ControlState state) const {
    return lookup(maxTrackImages_, state);
}

void Slider::setThumbImage(std::shared_ptr<const Image> image, ControlState state) {
    thumbImages_[state] = std::move(image);
    refreshImages();
}

std::shared_ptr<const Image> Slider::thumbImageForState(ControlState state) const {
    return lookup(thumbImages_, state);
}

void Slider::stateDidChange() {
    refreshImages();
}

void Slider::refreshImages() {
    ControlState s = state();
    auto minImage = minimumTrackImageForState(s);
    auto maxImage = maximumTrackImageForState(s);
    auto thumbImage = thumbImageForState(s);
    minTrack_->setImage(minImage);
    maxTrack_->setImage(maxImage);
    thumb_->setImage(thumbImage);
    // The plain colour would show through the transparent parts of an image.
    if (minImage)
        minTrack_->setBackgroundColor(std::nullopt);
    if (maxImage)
        maxTrack_->setBackgroundColor(std::nullopt);
    if (thumbImage) {
        thumb_->setBackgroundColor(std::nullopt);
        thumb_->layer().setCornerRadius(0);
    }
    setNeedsLayout();
}

// Reads the image now in the thumb view, so the size follows the state last applied by
// refreshImages.
Size Slider::thumbSize() const {
    if (auto image = thumb_->image())
        return image->size();
    return {defaultThumbSize, defaultThumbSize};
}

Rect Slider::trackRect() const {
    Rect b = bounds();
    double h = defaultTrackHeight;
    if (auto image = minTrack_->image())
        h = image->size().height;
    return {0, (b.height() - h) / 2, b.width(), h};
}

Rect Slider::thumbRect() const {
    Rect b = bounds();
    Size t = thumbSize();
    double range = maximum_ - minimum_;
    // The thumb travels the width less its own, so it stays inside at both ends. With a width of
    // 200, a thumb of 28 and a value of 0.25 in 0 to 1, x is 0.25 * 172 = 43. An empty range puts
    // it at the left instead of dividing by zero.
    double fraction = range > 0 ? (value_ - minimum_) / range : 0;
    double x = fraction * std::max(0.0, b.width() - t.width);
    return {x, (b.height() - t.height) / 2, t.width, t.height};
}

Size Slider::intrinsicContentSize() const {
    return {View::noIntrinsicMetric, std::max(thumbSize().height, trackRect().height())};
}

void Slider::layoutSubviews() {
    // The views join at the first layout, the thumb last so that it lies over both tracks.
    if (minTrack_->superview() != this) {
        addSubview(minTrack_);
        addSubview(maxTrack_);
        addSubview(thumb_);
    }
    Rect track = trackRect();
    Rect thumb = thumbRect();
    // The tracks meet under the thumb's centre: in a slider 200 wide with the thumb at 43, the
    // split is 57 and the tracks are 57 and 143 wide.
    double split = thumb.midX();
    minTrack_->setFrame({track.x(), track.y(), std::max(0.0, split - track.x()), track.height()});
    maxTrack_->setFrame({split, track.y(), std::max(0.0, track.maxX() - split), track.height()});
    thumb_->setFrame(thumb);
}

bool Slider::keepsGestureFromAncestors(const GestureRecognizer& recognizer) const {
    return Control::keepsGestureFromAncestors(recognizer) ||
           dynamic_cast<const PanGestureRecognizer*>(&recognizer) ||
           dynamic_cast<const SwipeGestureRecognizer*>(&recognizer);
}

bool Slider::beginTracking(const Touch& touch) {
    Point p = touch.locationInView(this);
    // The thumb is easier to catch than it is big.
    Rect grab = thumbRect().insetBy(-10, -10);
    draggingThumb_ = grab.contains(p);
    // Keeping the finger's distance from the thumb's centre stops the thumb from jumping to the
    // finger on the first move.
    grabOffset_ = p.x - thumbRect().midX();
    valueAtGrab_ = value_;
    return draggingThumb_;
}

bool Slider::continueTracking(const Touch& touch) {
    if (!draggingThumb_)
        return false;
    Point p = touch.locationInView(this);
    double width = std::max(0.0, bounds().width() - thumbSize().width);
    // This is the thumb's left edge, as in thumbRect. A thumb of 28 centred on 57 and caught at 61
    // has an offset of 4; with the finger at 104, 104 - 4 - 14 = 86, and 86 / 172 gives half the
    // range.
    double centre = p.x - grabOffset_ - thumbSize().width / 2;
    double fraction = width > 0 ? std::clamp(centre / width, 0.0, 1.0) : 0;
    double before = value_;
    setValue(minimum_ + fraction * (maximum_ - minimum_));
    // Compared after clamping, so dragging on beyond an end sends nothing more.
    if (continuous_ && value_ != before)
        sendActionsForControlEvents(ControlEvent::ValueChanged);
    return true;
}

void Slider::endTracking(const Touch&) {
    // Without continuous sending the moves were silent; the lift reports them once, and only if
    // the value differs from the one at the grab.
    if (draggingThumb_ && !continuous_ && value_ != valueAtGrab_)
        sendActionsForControlEvents(ControlEvent::ValueChanged);
    draggingThumb_ = false;
}

void Slider::cancelTracking() {
    draggingThumb_ = false;
}

} // namespace quoravel::platform::ui
