#pragma once

namespace quoravel::platform::ui {

// The motion of a scroll view along one axis after the finger has lifted:
// exponential deceleration inside the content (velocity × rate per
// millisecond), a critically damped spring back to the edge once it runs
// past one (or a hard stop there when bouncing is off), and a spring back
// from a rubber-banded overshoot. Positions are closed-form functions of the
// elapsed time, so the result at a given time is exact and independent of
// how often it is sampled. Value type.
class ScrollAxisMotion {
public:
    // Below this speed (points per second) deceleration ends.
    static constexpr double stopSpeed = 10;
    // Stiffness of the spring back to an edge (per second).
    static constexpr double springOmega = 20;

    // `rate`: the fraction of velocity kept per millisecond (0.998 normal,
    // 0.99 fast). Starts at `position` with `velocity` (points per second),
    // between `minimum` and `maximum`.
    void start(double position, double velocity, double minimum, double maximum, double rate, bool bounces);
    // The position `elapsed` seconds after start; sets `finished` once at rest.
    double positionAt(double elapsed);
    bool isFinished() const { return finished_; }
    double velocityAt(double elapsed) const;

private:
    enum class Phase { Decelerating, Spring, Done };
    void enterSpring(double startTime, double from, double velocity, double edge);

    Phase phase_ = Phase::Done;
    double start_ = 0;
    double velocity_ = 0;
    double minimum_ = 0;
    double maximum_ = 0;
    double logRate_ = 0; // ln(rate) per millisecond
    bool bounces_ = true;
    bool finished_ = true;
    double rest_ = 0;
    // Spring: x(t) = edge + (a + b·t)·e^(−ω·t), t from springStart_.
    double springStart_ = 0;
    double edge_ = 0;
    double a_ = 0;
    double b_ = 0;
    // When the deceleration crosses an edge, or stops.
    double phaseEnd_ = 0;
};

} // namespace quoravel::platform::ui
