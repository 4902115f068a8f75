#include "platform/ui/scroll/ViewMotion.h"

#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/animation/TimingFunction.h"

#include <memory>

namespace quoravel::platform::ui {

namespace {

Point centreOf(const Rect& frame, Point anchor) {
    return {frame.x() + frame.width() * anchor.x, frame.y() + frame.height() * anchor.y};
}

bool addBasic(View& view, const char* keyPath, const char* key, std::optional<AnimatableValue> from,
              std::optional<AnimatableValue> to, double duration, ViewMotion::Stop onStop) {
    if (!(duration > 0))
        return false;
    BasicAnimation animation(keyPath);
    animation.fromValue = std::move(from);
    animation.toValue = std::move(to);
    animation.duration = duration;
    animation.timingFunction = TimingFunction::easeInEaseOut();
    animation.onStop = std::move(onStop);
    return view.layer().addAnimation(animation, key);
}

} // namespace

Rect ViewMotion::presentedFrame(const View& view) {
    LayerState shown = view.layer().presentation();
    Size size = shown.bounds.size;
    return {shown.position.x - size.width * shown.anchorPoint.x, shown.position.y - size.height * shown.anchorPoint.y,
            size.width, size.height};
}

bool ViewMotion::moveFrom(View& view, const Rect& from, double duration, Stop onStop) {
    Rect to = view.frame();
    if (from == to || !(duration > 0))
        return false;
    Point anchor = view.layer().anchorPoint();
    // The stop is reported by the position move; a size move runs beside it.
    if (from.size != to.size)
        addBasic(view, "bounds.size", boundsKey, AnimatableValue(from.size), std::nullopt, duration, {});
    return addBasic(view, "position", positionKey, AnimatableValue(centreOf(from, anchor)), std::nullopt, duration,
                    std::move(onStop));
}

bool ViewMotion::moveTo(View& view, const Rect& to, double duration, Stop onStop) {
    if (!(duration > 0))
        return false;
    Point anchor = view.layer().anchorPoint();
    BasicAnimation animation("position");
    animation.toValue = AnimatableValue(centreOf(to, anchor));
    animation.duration = duration;
    animation.timingFunction = TimingFunction::easeInEaseOut();
    // An exit holds its end until whoever waits on it takes the view away.
    animation.removedOnCompletion = false;
    animation.fillMode = FillMode::Forwards;
    animation.onStop = std::move(onStop);
    return view.layer().addAnimation(animation, positionKey);
}

bool ViewMotion::fadeIn(View& view, double duration, Stop onStop, std::optional<double> from) {
    return addBasic(view, "opacity", opacityKey, AnimatableValue(from.value_or(0.0)), std::nullopt, duration,
                    std::move(onStop));
}

bool ViewMotion::fadeOut(View& view, double duration, Stop onStop, std::optional<double> from) {
    if (!(duration > 0))
        return false;
    BasicAnimation animation("opacity");
    if (from)
        animation.fromValue = AnimatableValue(*from);
    animation.toValue = AnimatableValue(0.0);
    animation.duration = duration;
    animation.timingFunction = TimingFunction::easeInEaseOut();
    animation.removedOnCompletion = false;
    animation.fillMode = FillMode::Forwards;
    animation.onStop = std::move(onStop);
    return view.layer().addAnimation(animation, opacityKey);
}

void ViewMotion::stop(View& view) {
    if (!view.layer().hasAnimations())
        return;
    for (const char* key : {positionKey, boundsKey, opacityKey})
        view.layer().removeAnimation(key);
}

} // namespace quoravel::platform::ui
