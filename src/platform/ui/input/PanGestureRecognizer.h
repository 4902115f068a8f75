#pragma once

#include "platform/ui/input/GestureRecognizer.h"
#include "platform/ui/input/VelocityTracker.h"

namespace quoravel::platform::ui {

// A finger (or several) moving: begins once the touches have moved
// `hysteresis` points from where they went down, then changes with every
// move and ends at the lift. Translation is measured from the touch-down
// point (the hysteresis included) and may be reset by the owner; velocity is
// in points per second over the last 100 ms of samples on the run loop's
// clock. All three are given in any view's coordinates.
class PanGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double hysteresis = 10;

    using GestureRecognizer::GestureRecognizer;

    int minimumNumberOfTouches() const { return minimumTouches_; }
    void setMinimumNumberOfTouches(int n) { minimumTouches_ = n < 1 ? 1 : n; }

    Point translationInView(const View* view) const;
    // Makes the translation read `translation` in `view`'s coordinates from now.
    void setTranslation(Point translation, const View* view);
    Point velocityInView(const View* view) const;

protected:
    void touchesBegan(const TouchList& touches) override;
    void touchesMoved(const TouchList& touches) override;
    void touchesEnded(const TouchList& touches) override;
    void reset() override;

private:
    Point currentRoot() const { return centroidInRoot(); }
    void sample();

    int minimumTouches_ = 1;
    Point startRoot_;
    Point baseTranslationRoot_;
    Point lastTouchRoot_;
    VelocityTracker tracker_;
    TimePoint lastTime_{};
};

} // namespace quoravel::platform::ui
