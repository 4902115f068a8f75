/*
 * Shows one child view controller at a time and exchanges it for another with an animated
 * transition, while presenting the current child's title and bar buttons as the container's own. A
 * request goes through transitionTo, which either starts a swap or parks it until the running one
 * ends; the transition's completion then makes the new child current and starts the parked one.
 * Before the view is loaded a swap only changes the parentage, and viewDidLoad later installs
 * whichever child is current. The rest of the code reads current_ without a null check, so it must
 * be set before anything else runs.
 */
#include "shell/TransitionContainer.h"

#include "platform/foundation/Error.h"
#include "platform/ui/View.h"

namespace quoravel::shell {

using platform::ui::AutoresizingMask;
using platform::ui::View;
using platform::ui::ViewController;
using platform::ui::ViewTransition;

// Adoption waits until a shared_ptr owns the container: inside the constructor weak_from_this()
// would be empty, and the observer's lock() would then fail on every change.
std::shared_ptr<TransitionContainer> TransitionContainer::create(std::shared_ptr<ViewController> first) {
    std::shared_ptr<TransitionContainer> container(new TransitionContainer());
    container->adoptFirstChild(std::move(first));
    return container;
}

TransitionContainer::~TransitionContainer() = default;

void TransitionContainer::adoptFirstChild(std::shared_ptr<ViewController> first) {
    if (!first)
        platform::fatalError("a transition container needs a first child");
    current_ = std::move(first);
    observe(*current_);
    addChildViewController(current_);
}

// Whichever property changed, the callback copies the whole item again. It holds the container
// weakly, so a change arriving after the container has gone does nothing.
void TransitionContainer::observe(ViewController& child) {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    itemObservation_ = child.navigationItem().observe([weakSelf](platform::ui::NavigationItem&, const std::string&) {
        if (auto self = weakSelf.lock())
            static_cast<TransitionContainer&>(*self).mirrorNavigationItem();
    });
}

void TransitionContainer::fill(View& container, View& child) {
    child.setFrame(container.bounds());
    child.setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
}

void TransitionContainer::viewDidLoad() {
    ViewController::viewDidLoad();
    auto& childView = current_->view();
    fill(*view(), *childView);
    view()->addSubview(childView);
    // Completes the move into the container that addChildViewController began, either in
    // adoptFirstChild or in a swap made before the view was loaded.
    current_->didMoveToParentViewController(this);
}

void TransitionContainer::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    mirrorNavigationItem();
}

// An empty title counts as none, so "" and an unset title are mirrored alike.
std::optional<std::string> TransitionContainer::currentTitle() const {
    const auto& title = current_->title();
    if (!title || title->empty())
        return std::nullopt;
    return title;
}

void TransitionContainer::mirrorNavigationItem() {
    auto& mine = navigationItem();
    auto& theirs = current_->navigationItem();
    auto title = currentTitle();
    mine.setTitle(title);
    mine.setTitleView(theirs.titleView());
    mine.setRightBarButtonItem(theirs.rightBarButtonItem());
    mine.setLeftBarButtonItem(theirs.leftBarButtonItem());
    ViewController::setTitle(title);
}

void TransitionContainer::transitionTo(std::shared_ptr<ViewController> next, ViewTransition transition) {
    if (!next)
        return;
    // Only the latest request is kept: if C and then D are asked for while A gives way to B, C is
    // dropped and D follows B.
    if (swapping_) {
        pending_ = std::move(next);
        pendingTransition_ = transition;
        return;
    }
    startSwap(std::move(next), transition);
}

void TransitionContainer::startSwap(std::shared_ptr<ViewController> next, ViewTransition transition) {
    if (next == current_)
        return;
    // Told only of swaps that really start, not of parked requests or of the child already shown;
    // current_ is still the old child here.
    if (delegate_)
        delegate_->transitionContainerWillTransitionTo(*this, *next);
    auto old = current_;
    observe(*next); // replaces the old child's observation
    addChildViewController(next);
    old->willMoveToParentViewController(nullptr);

    // Without a loaded view there is nothing to animate: the swap is done.
    if (!isViewLoaded()) {
        old->removeFromParentViewController();
        current_ = std::move(next);
        return;
    }
    swapping_ = true;
    next->beginAppearanceTransition(true, true);
    // The children are held weakly: the container keeps both until the swap
    // ends. Held here, by the animation of their own views, they (a page with
    // all it observes) would outlive a swap that never ends (its window
    // dropped, its run loop stopped).
    std::weak_ptr<ViewController> weakSelf = weak_from_this(), weakOld = old, weakNext = next;
    transitionFromViewController(old, next, swapDuration, transition, platform::ui::AnimationOptions::None, [] {},
                                 [weakSelf, weakOld, weakNext](bool) {
                                     auto strong = weakSelf.lock();
                                     auto old = weakOld.lock();
                                     auto next = weakNext.lock();
                                     if (!strong || !old || !next)
                                         return;
                                     // The completion's flag is ignored, so an interrupted
                                     // animation also finishes the swap.
                                     auto& self = static_cast<TransitionContainer&>(*strong);
                                     old->removeFromParentViewController();
                                     self.current_ = next;
                                     next->endAppearanceTransition();
                                     next->didMoveToParentViewController(&self);
                                     // Cleared before the parked request starts, since startSwap
                                     // sets it again for the next animation. A parked request for
                                     // the child that has just become current ends at startSwap's
                                     // first check.
                                     self.swapping_ = false;
                                     if (auto waiting = std::move(self.pending_)) {
                                         self.pending_.reset();
                                         self.startSwap(std::move(waiting), self.pendingTransition_);
                                     }
                                 });
    // Sized after the transition has been started, and only if the new view already sits directly
    // in the container's view.
    if (auto& nextView = next->viewIfLoaded(); nextView && nextView->superview() == view().get())
        fill(*view(), *nextView);
}

// Finds the nearest enclosing container, starting at the parent, so a container passed in never
// yields itself; null when no ancestor is one.
TransitionContainer* transitionContainerOf(const ViewController& controller) {
    for (auto* ancestor = controller.parentViewController(); ancestor; ancestor = ancestor->parentViewController())
        if (auto* container = dynamic_cast<TransitionContainer*>(ancestor))
            return container;
    return nullptr;
}

} // namespace quoravel::shell
