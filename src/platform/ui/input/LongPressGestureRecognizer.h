#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/ui/input/GestureRecognizer.h"

namespace quoravel::platform::ui {

// A finger held still for `minimumPressDuration` (0.5 s by default, on the
// run loop's clock): begins then, changes with every move after it, ends at
// the lift. Moving more than `allowableMovement` before it begins fails it.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

    Duration minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(Duration d) { minimumPressDuration_ = d < Duration::zero() ? Duration::zero() : d; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double points) { allowableMovement_ = points; }

protected:
    void touchesBegan(const TouchList& touches) override;
    void touchesMoved(const TouchList& touches) override;
    void touchesEnded(const TouchList& touches) override;
    void reset() override;

private:
    Duration minimumPressDuration_ = std::chrono::milliseconds(500);
    double allowableMovement_ = 10;
    Point startRoot_;
    TimerHandle timer_;
};

} // namespace quoravel::platform::ui
