/*
 * Follows the centroid of the fingers in root coordinates and turns it into a translation and a
 * velocity. The translation is a stored base plus the distance from the start point to the last
 * point, and it is converted to a view's coordinates only when asked for. Each touch event also
 * feeds the velocity tracker. touchesBegan() must run first, since it sets the points that the
 * later calls measure from.
 */
#include "platform/ui/input/PanGestureRecognizer.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

#include <cmath>

namespace quoravel::platform::ui {

void PanGestureRecognizer::sample() {
    // The newest timestamp among the fingers dates the sample; the run loop's clock stands in when
    // there are none.
    TimePoint t = touches().empty() ? RunLoop::main().now() : touches().front()->timestamp();
    for (const auto& touch : touches())
        t = std::max(t, touch->timestamp());
    lastTime_ = t;
    tracker_.addSample(currentRoot(), t);
}

void PanGestureRecognizer::touchesBegan(const TouchList&) {
    if (isActive()) {
        // Another finger joined: keep the translation continuous.
        Point now = currentRoot();
        baseTranslationRoot_ = {baseTranslationRoot_.x + (lastTouchRoot_.x - startRoot_.x),
                                baseTranslationRoot_.y + (lastTouchRoot_.y - startRoot_.y)};
        startRoot_ = now;
        tracker_.reset();
        sample();
        return;
    }
    // This also runs when a finger joins before the pan has begun. Measuring restarts at the new
    // centroid, so the jump from one finger to the middle of two doesn't count towards the
    // hysteresis.
    startRoot_ = currentRoot();
    lastTouchRoot_ = startRoot_;
    baseTranslationRoot_ = {};
    tracker_.reset();
    sample();
}

void PanGestureRecognizer::touchesMoved(const TouchList&) {
    sample();
    // Updated before the state changes, so a translation read in response already includes this
    // move.
    lastTouchRoot_ = currentRoot();
    if (state() == GestureRecognizerState::Possible) {
        // Too few fingers is not a failure: the recogniser stays possible, as more may still join.
        if (static_cast<int>(touches().size()) < minimumTouches_)
            return;
        Point p = currentRoot();
        // From a start at (0, 0), a move to (6, 8) is exactly 10 points away, so the pan begins
        // with a translation of (6, 8).
        if (std::hypot(p.x - startRoot_.x, p.y - startRoot_.y) < hysteresis)
            return;
        setState(GestureRecognizerState::Began);
        return;
    }
    if (isActive())
        setState(GestureRecognizerState::Changed);
}

void PanGestureRecognizer::touchesEnded(const TouchList& ended) {
    sample();
    lastTouchRoot_ = currentRoot();
    if (touches().size() > ended.size()) {
        // A finger of several lifted; the rest carry on from here.
        if (isActive()) {
            baseTranslationRoot_ = {baseTranslationRoot_.x + (lastTouchRoot_.x - startRoot_.x),
                                    baseTranslationRoot_.y + (lastTouchRoot_.y - startRoot_.y)};
        }
        return;
    }
    if (isActive())
        setState(GestureRecognizerState::Ended);
    else
        setState(GestureRecognizerState::Failed);
}

void PanGestureRecognizer::reset() {
    tracker_.reset();
    baseTranslationRoot_ = {};
}

Point PanGestureRecognizer::translationInView(const View* view) const {
    if (!viewAlive())
        return {};
    Point now = lastTouchRoot_;
    Point rootVector{baseTranslationRoot_.x + now.x - startRoot_.x, baseTranslationRoot_.y + now.y - startRoot_.y};
    return rootVectorToView(rootVector, view);
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    if (!viewAlive())
        return;
    // The root vector that reads as `translation` in `view`.
    Point origin = rootToView({0, 0}, view);
    Point ex = rootToView({1, 0}, view);
    Point ey = rootToView({0, 1}, view);
    // Subtracting the converted origin drops the view's offset and leaves only scale and rotation,
    // as the columns (a, b) and (c, d). Inverting that matrix gives the root vector. If one root
    // point reads as two in the view, a = d = 2 and det = 4, so a translation of (10, 0) becomes
    // (5, 0) in the root. A near-zero det can't be inverted, and the translation is then used
    // unconverted.
    double a = ex.x - origin.x, b = ex.y - origin.y, c = ey.x - origin.x, d = ey.y - origin.y;
    double det = a * d - b * c;
    Point root = translation;
    if (std::abs(det) > 1e-12)
        root = {(d * translation.x - c * translation.y) / det, (-b * translation.x + a * translation.y) / det};
    baseTranslationRoot_ = root;
    // With start and last point equal, the base alone is the translation until the next move.
    startRoot_ = lastTouchRoot_;
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
    if (!viewAlive())
        return {};
    return rootVectorToView(tracker_.velocity(lastTime_), view);
}

} // namespace quoravel::platform::ui
