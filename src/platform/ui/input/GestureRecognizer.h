#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/input/Touch.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace quoravel::platform::ui {

class GestureArena;
class GestureRecognizerDelegate;
class View;

enum class GestureRecognizerState {
    Possible,
    Began,
    Changed,
    Ended,
    Cancelled,
    Failed,
};
// A discrete gesture (tap, swipe) goes straight from possible to recognised,
// which is the ended state.
inline constexpr GestureRecognizerState GestureRecognizerStateRecognized = GestureRecognizerState::Ended;

// Turns the touches of one view (and of its subviews) into a gesture, and
// tells its targets when the gesture begins, changes and ends (continuous
// gestures) or when it is recognised (discrete ones). Attached to a view with
// View::addGestureRecognizer; the view owns it and the recogniser refers back
// weakly, so a recogniser whose view is gone takes no touches, sends nothing
// and reports zero locations. Main thread only. Targets run during touch
// delivery; they may read the recogniser and change views freely.
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;
    using TargetId = std::size_t;

    GestureRecognizer() = default;
    explicit GestureRecognizer(Action action);
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    // Several targets may be added; each is called in the order added.
    TargetId addTarget(Action action);
    void removeTarget(TargetId id);
    void removeAllTargets() { targets_.clear(); }

    GestureRecognizerState state() const { return state_; }
    // Turning a recogniser off while it runs cancels the gesture.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    std::shared_ptr<View> view() const { return view_.lock(); }

    std::weak_ptr<GestureRecognizerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { delegate_ = std::move(delegate); }

    // When the gesture is recognised the view stops getting the touches and
    // is told they were cancelled (true by default).
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }

    // The centroid of the recogniser's touches in `view`'s coordinates (null:
    // the root's); the last one while none is down; zero when its own view is
    // gone.
    Point locationInView(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }

    // --- For View and TouchDispatcher ------------------------------------------
    void attachToView(const std::shared_ptr<View>& view);
    void detachFromView();
    // Whether this recogniser takes part when a touch goes down in `hitView`
    // (its own view or a descendant): enabled, attached, view alive, and the
    // delegate agrees.
    bool wantsTouch(const Touch& touch);
    void beginTouches(const TouchList& touches, GestureArena& arena);
    void moveTouches(const TouchList& touches);
    void endTouches(const TouchList& touches);
    void cancelTouches(const TouchList& touches);
    // All touches of the sequence are up. A recogniser still possible fails,
    // unless it waits for more (a multi-tap); a finished one is reset.
    void touchSequenceEnded();
    // Another recogniser won; this one fails (or cancels when running).
    void preempt();
    // Whether this one and `other` may run together, as either's delegate says.
    bool canRunSimultaneouslyWith(GestureRecognizer& other);
    bool isActive() const {
        return state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed;
    }

protected:
    // Subclasses see the touches here; `touches` are those of this event.
    virtual void touchesBegan(const TouchList& touches) {}
    virtual void touchesMoved(const TouchList& touches) {}
    virtual void touchesEnded(const TouchList& touches) {}
    virtual void touchesCancelled(const TouchList& touches);
    // Back to the possible state: clear what the subclass tracked.
    virtual void reset() {}
    // Whether a recogniser still possible at the end of a touch sequence waits
    // for another one (a tap that needs more taps).
    virtual bool waitsForAnotherSequence() const { return false; }

    // Moves the state machine: Possible -> Began/Ended(recognised)/Failed,
    // Began/Changed -> Changed/Ended/Cancelled. Leaving Possible asks the
    // delegate and the arena first and fails when refused; returns whether
    // the new state took. Targets are told of every new state but Failed.
    bool setState(GestureRecognizerState state);
    // Fails a recogniser that was waiting across sequences (a tap timer).
    void failWhileIdle();
    // The current touches of this recogniser, in the order they went down.
    const TouchList& touches() const { return touches_; }
    Point centroidInRoot() const;
    // The root location of the recogniser's own view's tree mapped into `view`.
    Point rootToView(Point rootPoint, const View* view) const;
    Point rootVectorToView(Point vector, const View* view) const;
    bool viewAlive() const { return !view_.expired(); }

private:
    void sendActions();
    void resetToPossible();

    struct Target {
        TargetId id;
        Action action;
    };
    std::vector<Target> targets_;
    TargetId nextTargetId_ = 1;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    std::weak_ptr<View> view_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    TouchList touches_;
    Point lastRootLocation_;
    GestureArena* arena_ = nullptr;
};

// The recognisers that share the touches of one sequence (from the first
// finger down to the last one up) and decide who wins. Made by the
// TouchDispatcher; main thread.
class GestureArena {
public:
    virtual ~GestureArena() = default;
    // Whether `recognizer` may leave the possible state now.
    virtual bool mayBegin(GestureRecognizer& recognizer) = 0;
    // `recognizer` began or was recognised: others lose, views are cancelled.
    virtual void didBegin(GestureRecognizer& recognizer) = 0;
};

} // namespace quoravel::platform::ui
