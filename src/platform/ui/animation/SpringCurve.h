#pragma once

namespace quoravel::platform::ui {

// The progress curve of a damped spring that settles within a given
// duration: a mass on a spring, released at 0 with `initialVelocity` (in
// whole distances per second: 1 covers the distance in one second at the
// start's pace) towards 1. The stiffness is chosen so that the swing has
// died down to a thousandth by `duration`, and the rest is faded out over
// the animation so that progress is exactly 1 at its end. A damping ratio
// under 1 overshoots and swings back (clamped to at least 0.05, since a
// spring without damping never settles), 1 comes to rest without
// overshooting, above 1 creeps in. A value; any thread.
class SpringCurve {
public:
    SpringCurve(double duration, double dampingRatio, double initialVelocity);

    // Progress at `time` in 0...1 of the duration (clamped): 0 at 0, exactly 1
    // at 1 and after.
    double progress(double time) const;

    double duration() const { return duration_; }
    double dampingRatio() const { return damping_; }
    double initialVelocity() const { return velocity_; }
    friend bool operator==(const SpringCurve&, const SpringCurve&) = default;

private:
    // Remaining distance to the target at `seconds`, before the final fade.
    double error(double seconds) const;

    double duration_;
    double damping_;
    double velocity_;
    double omega_;
    double residual_;
};

} // namespace quoravel::platform::ui
