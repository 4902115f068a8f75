/*
 * Turns the touches delivered to a view into control events and sends them to registered targets.
 * One touch is followed at a time: touchesBegan takes it, touchesMoved updates the highlight and
 * the drag events, and touchesEnded or touchesCancelled lets it go. In each of these the state
 * changes first, then the subclass hook runs, then the targets are called, so targets see the new
 * state. The control must be owned by a shared_ptr, since sending and touch handling hold it
 * through shared_from_this.
 */
#include "platform/ui/controls/Control.h"

#include "platform/ui/input/GestureRecognizer.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/input/Touch.h"

#include <algorithm>

namespace quoravel::platform::ui {

Control::Control(const Rect& frame) : View(frame) {}

Control::~Control() = default;

Control::TargetId Control::addTarget(Action action, ControlEvent events) {
    // Ids start at 1 and are not reused, so a stale id removes nothing. An empty action gets an id
    // too but is not stored, as calling it would throw.
    TargetId id = nextTargetId_++;
    if (action)
        targets_.push_back({id, events, std::move(action)});
    return id;
}

void Control::removeTarget(TargetId id) {
    std::erase_if(targets_, [id](const Target& t) { return t.id == id; });
}

void Control::sendActionsForControlEvents(ControlEvent events) {
    // A target may remove targets or release the control's last owner.
    auto keep = shared_from_this();
    // The loop runs over a copy: a target added or removed by an action changes later sends, not
    // this one. A target matching several of the events runs once.
    auto targets = targets_;
    for (auto& t : targets) {
        if (intersects(t.events, events))
            t.action(*this);
    }
}

void Control::setEnabled(bool enabled) {
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    if (!enabled && tracking_) {
        tracking_ = false;
        trackedTouch_.reset();
        // Cleared directly, not through setHighlighted, so that stateDidChange runs once, below,
        // for both changes.
        highlighted_ = false;
        cancelTracking();
    }
    stateDidChange();
}

void Control::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    stateDidChange();
}

void Control::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    stateDidChange();
}

ControlState Control::state() const {
    ControlState s = ControlState::Normal;
    if (highlighted_)
        s = s | ControlState::Highlighted;
    if (!enabled_)
        s = s | ControlState::Disabled;
    if (selected_)
        s = s | ControlState::Selected;
    return s;
}

bool Control::keepsGestureFromAncestors(const GestureRecognizer& recognizer) const {
    auto* tap = dynamic_cast<const TapGestureRecognizer*>(&recognizer);
    return tap && tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1;
}

bool Control::isInsideForTracking(const Touch& touch) const {
    Point p = touch.locationInView(this);
    // A negative inset grows the rectangle: a control 100 wide accepts x from about -70 to 170.
    return bounds().insetBy(-trackingMargin, -trackingMargin).contains(p);
}

void Control::touchesBegan(const std::vector<std::shared_ptr<Touch>>& touches) {
    // Further touches are ignored while one is tracked. A disabled control hands its touches to
    // View instead.
    if (!enabled_ || tracking_ || touches.empty()) {
        if (!enabled_)
            View::touchesBegan(touches);
        return;
    }
    auto keep = shared_from_this();
    trackedTouch_ = touches.front();
    tracking_ = true;
    touchInside_ = true;
    setHighlighted(true);
    continueTracking_ = beginTracking(*trackedTouch_);
    ControlEvent events = ControlEvent::TouchDown;
    if (trackedTouch_->tapCount() > 1)
        events = events | ControlEvent::TouchDownRepeat;
    sendActionsForControlEvents(events);
}

void Control::touchesMoved(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (!tracking_ || !trackedTouch_ ||
        std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) {
        if (!enabled_)
            View::touchesMoved(touches);
        return;
    }
    auto keep = shared_from_this();
    bool wasInside = touchInside_;
    touchInside_ = isInsideForTracking(*trackedTouch_);
    setHighlighted(touchInside_);
    if (continueTracking_)
        continueTracking_ = continueTracking(*trackedTouch_);
    ControlEvent events = touchInside_ ? ControlEvent::TouchDragInside : ControlEvent::TouchDragOutside;
    // Crossing the edge adds enter or exit to the drag event of the same move: coming back in
    // sends TouchDragInside and TouchDragEnter, 4 | 16 = 20, in one call.
    if (touchInside_ != wasInside)
        events = events | (touchInside_ ? ControlEvent::TouchDragEnter : ControlEvent::TouchDragExit);
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (!tracking_ || !trackedTouch_ ||
        std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) {
        if (!enabled_)
            View::touchesEnded(touches);
        return;
    }
    auto keep = shared_from_this();
    // Moved to a local, which keeps the touch alive for endTracking after the control has let it
    // go.
    auto touch = std::move(trackedTouch_);
    touchInside_ = isInsideForTracking(*touch);
    tracking_ = false;
    setHighlighted(false);
    endTracking(*touch);
    sendActionsForControlEvents(touchInside_ ? ControlEvent::TouchUpInside : ControlEvent::TouchUpOutside);
}

void Control::touchesCancelled(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (!tracking_ || !trackedTouch_ ||
        std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) {
        if (!enabled_)
            View::touchesCancelled(touches);
        return;
    }
    auto keep = shared_from_this();
    trackedTouch_.reset();
    tracking_ = false;
    setHighlighted(false);
    cancelTracking();
    sendActionsForControlEvents(ControlEvent::TouchCancel);
}

} // namespace quoravel::platform::ui
