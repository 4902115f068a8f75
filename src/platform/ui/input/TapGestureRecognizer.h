#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/ui/input/GestureRecognizer.h"

namespace quoravel::platform::ui {

// Recognises a number of taps in quick succession (each a touch down and up
// without moving more than `allowableMovement`), with `numberOfTapsRequired`
// (1 by default) taps of `numberOfTouchesRequired` fingers. Discrete: the
// targets are told once, with the recognised state, at the last lift. The
// next tap must come down within `maximumTapInterval` of the previous lift.
class TapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double allowableMovement = 10;
    static constexpr Duration maximumTapInterval = std::chrono::milliseconds(350);

    using GestureRecognizer::GestureRecognizer;

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

protected:
    void touchesBegan(const TouchList& touches) override;
    void touchesMoved(const TouchList& touches) override;
    void touchesEnded(const TouchList& touches) override;
    void reset() override;
    bool waitsForAnotherSequence() const override { return tapsSeen_ > 0 && tapsSeen_ < tapsRequired_; }

private:
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int tapsSeen_ = 0;
    std::size_t maxTouchesThisTap_ = 0;
    Point startRoot_;
    TimerHandle timeout_;
};

} // namespace quoravel::platform::ui
