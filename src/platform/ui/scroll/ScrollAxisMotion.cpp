/*
 * Computes where a scroll axis is at a given time, moving from deceleration to a spring or to
 * rest. start picks the first phase and must come first; positionAt switches phases as time
 * passes, while velocityAt reads only the current phase, so ask for the position first.
 */
#include "platform/ui/scroll/ScrollAxisMotion.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform::ui {

void ScrollAxisMotion::start(double position, double velocity, double minimum, double maximum, double rate,
                             bool bounces) {
    start_ = position;
    velocity_ = velocity;
    minimum_ = minimum;
    // Content smaller than the view may give a maximum below the minimum; both ends then meet at
    // the minimum.
    maximum_ = std::max(minimum, maximum);
    rate = std::clamp(rate, 0.5, 0.99999);
    // The clamp keeps the logarithm below zero, as the divisions by it need. A rate of 0.998 gives
    // about -2.
    logRate_ = std::log(rate) * 1000; // per second
    bounces_ = bounces;
    finished_ = false;
    rest_ = position;

    if (position < minimum_ || position > maximum_) {
        double edge = position < minimum_ ? minimum_ : maximum_;
        if (!bounces_) {
            phase_ = Phase::Done;
            finished_ = true;
            rest_ = edge;
            return;
        }
        enterSpring(0, position, velocity, edge);
        return;
    }
    if (std::abs(velocity) < stopSpeed) {
        phase_ = Phase::Done;
        finished_ = true;
        return;
    }
    phase_ = Phase::Decelerating;
    // The time at which the speed has fallen to stopSpeed: from 1000 at a rate of 0.998, about 2.3
    // seconds.
    phaseEnd_ = std::log(stopSpeed / std::abs(velocity)) / logRate_;
    // Where it would cross an edge: start + v·(e^(k·t) − 1)/k = edge.
    double edge = velocity > 0 ? maximum_ : minimum_;
    // An edge 100 points ahead at speed 1000 gives 0.8 and a crossing after 0.11 seconds. Zero or
    // less means the motion dies out before the edge.
    double inner = 1 + (edge - position) * logRate_ / velocity;
    edge_ = edge;
    a_ = -1; // no crossing
    if (inner > 0 && inner <= 1) {
        double t = std::log(inner) / logRate_;
        if (t < phaseEnd_) {
            phaseEnd_ = t;
            a_ = 0; // crossing at phaseEnd_
        }
    }
}

void ScrollAxisMotion::enterSpring(double startTime, double from, double velocity, double edge) {
    phase_ = Phase::Spring;
    springStart_ = startTime;
    edge_ = edge;
    a_ = from - edge;
    // Chosen so that the spring starts with exactly the given velocity.
    b_ = velocity + springOmega * a_;
}

double ScrollAxisMotion::velocityAt(double elapsed) const {
    switch (phase_) {
    case Phase::Decelerating:
        return velocity_ * std::exp(logRate_ * std::min(elapsed, phaseEnd_));
    case Phase::Spring: {
        double t = elapsed - springStart_;
        return (b_ - springOmega * (a_ + b_ * t)) * std::exp(-springOmega * t);
    }
    case Phase::Done:
        return 0;
    }
    return 0;
}

double ScrollAxisMotion::positionAt(double elapsed) {
    if (phase_ == Phase::Decelerating) {
        double t = std::min(elapsed, phaseEnd_);
        double x = start_ + velocity_ * (std::exp(logRate_ * t) - 1) / logRate_;
        if (elapsed < phaseEnd_)
            return x;
        bool crossed = a_ == 0;
        if (!crossed) {
            phase_ = Phase::Done;
            finished_ = true;
            rest_ = x;
            return rest_;
        }
        double v = velocity_ * std::exp(logRate_ * phaseEnd_);
        if (!bounces_) {
            phase_ = Phase::Done;
            finished_ = true;
            rest_ = edge_;
            return rest_;
        }
        // The spring starts at the crossing time, not at the time asked for, so a late sample
        // gives the same position.
        enterSpring(phaseEnd_, edge_, v, edge_);
    }
    if (phase_ == Phase::Spring) {
        double t = std::max(0.0, elapsed - springStart_);
        double x = edge_ + (a_ + b_ * t) * std::exp(-springOmega * t);
        // Both tests are needed: a spring passing the edge at speed is near it but not at rest.
        if (t > 0 && std::abs(x - edge_) < 0.5 && std::abs(velocityAt(elapsed)) < stopSpeed) {
            phase_ = Phase::Done;
            finished_ = true;
            rest_ = edge_;
            return rest_;
        }
        return x;
    }
    return rest_;
}

} // namespace quoravel::platform::ui
