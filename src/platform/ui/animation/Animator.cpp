#include "platform/ui/animation/Animator.h"

#include "platform/ui/animation/DisplayLink.h"

#include <algorithm>

namespace quoravel::platform::ui {

Animator::Activity& Animator::Activity::operator=(Activity&& other) noexcept {
    if (this != &other) {
        release();
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

void Animator::Activity::release() {
    if (held_) {
        held_ = false;
        Animator::shared().activityEnded();
    }
}

Animator& Animator::shared() {
    static Animator animator;
    return animator;
}

Animator::Activity Animator::beginActivity() {
    if (activities_++ == 0)
        startLinks();
    return Activity(true);
}

void Animator::activityEnded() {
    if (activities_ > 0)
        --activities_;
    // Links notice on their next frame and stop themselves.
}

void Animator::addDisplayLink(const std::shared_ptr<DisplayLink>& link) {
    std::erase_if(links_, [](const std::weak_ptr<DisplayLink>& l) { return l.expired(); });
    links_.push_back(link);
    if (activities_ > 0)
        link->wake();
}

void Animator::startLinks() {
    std::erase_if(links_, [](const std::weak_ptr<DisplayLink>& l) { return l.expired(); });
    // Copied: waking may not change the list, but a link may go meanwhile.
    auto links = links_;
    for (auto& weak : links)
        if (auto link = weak.lock())
            link->wake();
}

} // namespace quoravel::platform::ui
