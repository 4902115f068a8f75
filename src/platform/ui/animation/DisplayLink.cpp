#include "platform/ui/animation/DisplayLink.h"

#include "platform/ui/animation/Animator.h"

namespace quoravel::platform::ui {

std::shared_ptr<DisplayLink> DisplayLink::create(std::function<void(TimePoint)> onFrame) {
    auto link = std::make_shared<DisplayLink>(std::move(onFrame));
    Animator::shared().addDisplayLink(link);
    return link;
}

void DisplayLink::setPaused(Paused paused) {
    paused_ = paused == Paused::Yes;
    if (paused_) {
        timer_.invalidate();
        stepFrame_.invalidate();
    } else
        wake();
}

void DisplayLink::setFrameInterval(Duration interval) {
    if (interval > Duration::zero())
        interval_ = interval;
}

void DisplayLink::invalidate() {
    invalid_ = true;
    timer_.invalidate();
    stepFrame_.invalidate();
    onFrame_ = nullptr;
}

void DisplayLink::wake() {
    if (invalid_ || paused_ || timer_.isValid() || !Animator::shared().isAnimating())
        return;
    std::weak_ptr<DisplayLink> weak = weak_from_this();
    timer_ = RunLoop::main().scheduleTimer(interval_, Repeats::Yes, [weak] {
        if (auto link = weak.lock())
            link->frame();
    });
}

void DisplayLink::step() {
    if (invalid_ || paused_ || timer_.isValid() || stepFrame_.isValid())
        return;
    std::weak_ptr<DisplayLink> weak = weak_from_this();
    stepFrame_ = RunLoop::main().scheduleTimer(Duration::zero(), Repeats::No, [weak] {
        if (auto link = weak.lock()) {
            link->stepFrame_.invalidate();
            link->frame();
        }
    });
}

void DisplayLink::frame() {
    timestamp_ = RunLoop::main().now();
    // Held: the callback may drop the owner's last reference to this link.
    auto self = shared_from_this();
    if (onFrame_)
        onFrame_(timestamp_);
    // The frame after the last change has been drawn; nothing moves now.
    if (!Animator::shared().isAnimating())
        timer_.invalidate();
}

} // namespace quoravel::platform::ui
