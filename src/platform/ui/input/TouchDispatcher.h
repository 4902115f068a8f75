#pragma once

#include "platform/foundation/Clock.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/input/GestureRecognizer.h"
#include "platform/ui/input/Touch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace quoravel::platform::ui {

class View;

// Turns raw pointer and touch input on the root of a view tree (a window)
// into touches for views and gesture recognisers: a touch going down is hit
// tested once (View::hitTest: hidden, nearly transparent and non-interactive
// views are passed over) and belongs to that view for its whole life; the
// recognisers of that view and its ancestors see it first, then the view
// (which passes what it doesn't handle up to its superview). A recogniser
// that begins fails the others unless a delegate lets them run together, and
// cancels the view's touches. A control under the touch keeps its own
// gestures (a single tap, a slider's drag) from recognisers of its ancestors.
//
// Main thread only. Timestamps come from the run loop's clock. The desktop
// host feeds it from GTK events; the UI test driver feeds it directly.
class TouchDispatcher : private GestureArena {
public:
    explicit TouchDispatcher(std::shared_ptr<View> root);
    ~TouchDispatcher() override;
    TouchDispatcher(const TouchDispatcher&) = delete;
    TouchDispatcher& operator=(const TouchDispatcher&) = delete;

    // A finger or button goes down at `point` in the root's coordinates. The
    // identifier names the touch in later calls; 0 when nothing took it
    // (outside the root, or no interactive view there).
    std::uint64_t touchDown(Point point);
    void touchMove(std::uint64_t touch, Point point);
    void touchUp(std::uint64_t touch, Point point);
    // The system took the touch away (a window lost focus).
    void touchCancel(std::uint64_t touch);
    // A wheel or touchpad scroll of (dx, dy) points over `point`: the nearest
    // scroll view under it that can scroll takes it. Returns whether one did.
    bool scrollWheel(Point point, double dx, double dy);

    std::size_t activeTouchCount() const { return touches_.size(); }

private:
    struct Record {
        std::shared_ptr<Touch> touch;
        std::weak_ptr<View> hitView;
        std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
        bool viewCancelled = false;
    };

    bool mayBegin(GestureRecognizer& recognizer) override;
    void didBegin(GestureRecognizer& recognizer) override;
    void finish(std::uint64_t id, TouchPhase phase, Point point);
    void cancelViewTouches(Record& record);
    void endSequenceIfIdle();

    std::weak_ptr<View> root_;
    std::map<std::uint64_t, Record> touches_;
    // Every recogniser of the current sequence, in the order they joined.
    std::vector<std::shared_ptr<GestureRecognizer>> sequence_;
    std::set<GestureRecognizer*> began_;
    std::uint64_t nextId_ = 1;
    // For tap counts.
    Point lastTapPoint_;
    TimePoint lastTapTime_{};
    int lastTapCount_ = 0;
};

} // namespace quoravel::platform::ui
