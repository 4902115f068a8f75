#include "platform/ui/animation/Animator.h"

#include "platform/ui/Layer.h"
#include "platform/ui/animation/DisplayLink.h"

#include <algorithm>

namespace quoravel::platform::ui {

Animator::Activity& Animator::Activity::operator=(Activity&& other) noexcept {
    if (this != &other) {
        release();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void Animator::Activity::release() {
    if (id_ != 0) {
        std::uint64_t id = id_;
        id_ = 0;
        Animator::shared().activityEnded(id);
    }
}

void Animator::Activity::stepped() const {
    if (id_ != 0)
        Animator::shared().activityStepped(id_);
}

Animator& Animator::shared() {
    // Never destroyed: activities held by other statics may end after it would.
    static auto* animator = new Animator;
    return *animator;
}

Animator::Activity Animator::beginActivity() {
    std::uint64_t id = nextId_++;
    unconditional_.push_back(id);
    startLinks();
    return Activity(id);
}

Animator::Activity Animator::beginActivity(const Layer& layer) {
    std::weak_ptr<const Layer> weak = layer.weak_from_this();
    // A layer no shared pointer owns cannot be followed; it counts always.
    if (weak.expired())
        return beginActivity();
    std::uint64_t id = nextId_++;
    tied_.push_back({id, std::move(weak)});
    if (layer.isShownInWindow())
        startLinks();
    return Activity(id);
}

Animator::Activity Animator::beginSteppedActivity(const Layer& layer) {
    std::weak_ptr<const Layer> weak = layer.weak_from_this();
    std::uint64_t id = nextId_++;
    // A layer no shared pointer owns cannot be followed; its steps always count.
    tied_.push_back({id, std::move(weak), true});
    return Activity(id);
}

bool Animator::isAnimating() const {
    if (!unconditional_.empty())
        return true;
    for (const auto& t : tied_)
        if (auto layer = t.layer.lock(); !t.stepped && layer && layer->isShownInWindow())
            return true;
    return false;
}

bool Animator::isStepping() const {
    for (const auto& t : tied_)
        if (auto layer = t.layer.lock(); t.stepped && (!layer || layer->isShownInWindow()))
            return true;
    return false;
}

void Animator::forEachShownLayer(const std::function<void(const Layer&)>& visit) const {
    // Copied: a visit may not change the list, but stays safe if it does.
    auto tied = tied_;
    for (const auto& t : tied)
        if (auto layer = t.layer.lock(); !t.stepped && layer && layer->isShownInWindow())
            visit(*layer);
}

void Animator::activityStepped(std::uint64_t id) {
    auto it = std::find_if(tied_.begin(), tied_.end(), [id](const Tied& t) { return t.id == id; });
    if (it == tied_.end() || !it->stepped)
        return;
    if (auto layer = it->layer.lock(); layer && !layer->isShownInWindow())
        return;
    std::erase_if(links_, [](const std::weak_ptr<DisplayLink>& l) { return l.expired(); });
    auto links = links_;
    for (auto& weak : links)
        if (auto link = weak.lock())
            link->step();
}

void Animator::activityEnded(std::uint64_t id) {
    if (auto it = std::find(unconditional_.begin(), unconditional_.end(), id); it != unconditional_.end()) {
        unconditional_.erase(it);
        return;
    }
    std::erase_if(tied_, [id](const Tied& t) { return t.id == id; });
    // Links notice on their next frame and stop themselves.
}

void Animator::addDisplayLink(const std::shared_ptr<DisplayLink>& link) {
    std::erase_if(links_, [](const std::weak_ptr<DisplayLink>& l) { return l.expired(); });
    links_.push_back(link);
    if (isAnimating())
        link->wake();
}

std::shared_ptr<void> Animator::observeStart(std::function<void()> observer) {
    auto held = std::make_shared<std::function<void()>>(std::move(observer));
    std::erase_if(observers_, [](const auto& o) { return o.expired(); });
    observers_.push_back(held);
    return held;
}

void Animator::visibilityMayHaveChanged() {
    if (tied_.empty())
        return;
    startLinks();
}

void Animator::startLinks() {
    if (links_.empty() && observers_.empty())
        return;
    if (!isAnimating())
        return;
    std::erase_if(links_, [](const std::weak_ptr<DisplayLink>& l) { return l.expired(); });
    // Copied: waking may not change the list, but a link may go meanwhile.
    auto links = links_;
    for (auto& weak : links)
        if (auto link = weak.lock())
            link->wake();
    auto observers = observers_;
    for (auto& weak : observers)
        if (auto observer = weak.lock(); observer && *observer)
            (*observer)();
}

} // namespace quoravel::platform::ui
