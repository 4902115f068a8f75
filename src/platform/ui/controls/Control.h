#pragma once

#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quoravel::platform::ui {

class GestureRecognizer;

enum class ControlEvent : std::uint32_t {
    TouchDown = 1u << 0,
    TouchDownRepeat = 1u << 1,
    TouchDragInside = 1u << 2,
    TouchDragOutside = 1u << 3,
    TouchDragEnter = 1u << 4,
    TouchDragExit = 1u << 5,
    TouchUpInside = 1u << 6,
    TouchUpOutside = 1u << 7,
    TouchCancel = 1u << 8,
    ValueChanged = 1u << 12,
    AllTouchEvents = 0x0FFFu,
    AllEvents = 0xFFFFFFFFu,
};
inline ControlEvent operator|(ControlEvent a, ControlEvent b) {
    return static_cast<ControlEvent>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
inline bool intersects(ControlEvent set, ControlEvent e) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(e)) != 0;
}

// A control's state, a set of flags; Normal is the empty set.
enum class ControlState : std::uint32_t {
    Normal = 0,
    Highlighted = 1u << 0,
    Disabled = 1u << 1,
    Selected = 1u << 2,
};
inline ControlState operator|(ControlState a, ControlState b) {
    return static_cast<ControlState>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
inline bool contains(ControlState set, ControlState s) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(s)) != 0;
}

// A view that turns touches into events for its targets: touch down, drag
// inside and outside, up inside (the "tap"), up outside, cancel, and value
// changed for controls with a value. It keeps the highlighted state while a
// touch is down inside it, and has enabled and selected states of its own.
// A control under a touch keeps its own gesture (a single tap) from the
// recognisers of its ancestors. Main thread only; targets run during touch
// delivery and may change or remove the control.
class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;
    using TargetId = std::size_t;
    // How far outside its bounds a tracked touch still counts as inside.
    static constexpr double trackingMargin = 70;

    explicit Control(const Rect& frame = {});
    ~Control() override;

    TargetId addTarget(Action action, ControlEvent events);
    void removeTarget(TargetId id);
    void removeAllTargets() { targets_.clear(); }
    std::size_t targetCount() const { return targets_.size(); }
    // Runs the targets of any of `events`, in the order they were added.
    void sendActionsForControlEvents(ControlEvent events);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    ControlState state() const;

    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    // Whether a touch on this control keeps `recognizer` (on an ancestor)
    // out of it. By default a one-finger single tap.
    virtual bool keepsGestureFromAncestors(const GestureRecognizer& recognizer) const;

    void touchesBegan(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesMoved(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesEnded(const std::vector<std::shared_ptr<Touch>>& touches) override;
    void touchesCancelled(const std::vector<std::shared_ptr<Touch>>& touches) override;

protected:
    // Tracking hooks for subclasses. `beginTracking` returning false stops
    // the continue calls for this touch (the up and cancel events still come).
    virtual bool beginTracking(const Touch& touch) { return true; }
    virtual bool continueTracking(const Touch& touch) { return true; }
    virtual void endTracking(const Touch& touch) {}
    virtual void cancelTracking() {}
    // After any of enabled, selected or highlighted changed.
    virtual void stateDidChange() {}

private:
    bool isInsideForTracking(const Touch& touch) const;

    struct Target {
        TargetId id;
        ControlEvent events;
        Action action;
    };
    std::vector<Target> targets_;
    TargetId nextTargetId_ = 1;
    std::shared_ptr<Touch> trackedTouch_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool continueTracking_ = false;
    bool touchInside_ = false;
};

} // namespace quoravel::platform::ui
