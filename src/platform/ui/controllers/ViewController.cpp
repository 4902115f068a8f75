/*
 * Manages a controller's view, its appearance state, its children and what it presents. The view
 * is made on first use, and a begin appearance call forces that before the will-appear hook runs.
 * Begin and end calls then pass down to the children whose views lie inside this one. Parents hold
 * children strongly and children point back weakly; navigation, tab and presentation lookups climb
 * those back pointers. Presenting and dismissing are only checked here, then handed to
 * PresentationTransition.
 */
#include "platform/ui/controllers/ViewController.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ControllerLog.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/PopoverPresentationController.h"
#include "platform/ui/controllers/PresentationTransition.h"
#include "platform/ui/controllers/TabBarController.h"

#include <algorithm>

namespace quoravel::platform::ui {

// Each orientation has one bit, so a mask of binary 0101 supports Portrait and LandscapeLeft. A
// value outside the four leaves the bit at 0 and is unsupported.
bool supports(InterfaceOrientationMask mask, InterfaceOrientation orientation) {
    std::uint32_t bit = 0;
    switch (orientation) {
    case InterfaceOrientation::Portrait: bit = 1 << 0; break;
    case InterfaceOrientation::PortraitUpsideDown: bit = 1 << 1; break;
    case InterfaceOrientation::LandscapeLeft: bit = 1 << 2; break;
    case InterfaceOrientation::LandscapeRight: bit = 1 << 3; break;
    }
    return (static_cast<std::uint32_t>(mask) & bit) != 0;
}

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // What this controller presents ends with it, a presentation or dismissal
    // still under way too: its record, kept by the presented controller,
    // holds the transition's animator and completion, and either may hold
    // the presented controller itself (an animator it is, a completion that
    // keeps it until its dismissal has ended).
    if (presented_) {
        presented_->presenting_.reset();
        presented_->presentation_.reset();
    }
}

// --- The view ---------------------------------------------------------------

const std::shared_ptr<View>& ViewController::view() {
    // The flag stops recursion: a loadView that asks for view() gets whatever is set so far,
    // possibly null, instead of starting another load.
    if (!view_ && !loadingView_) {
        loadingView_ = true;
        loadView();
        // An override of loadView that sets no view still ends up with the plain default one.
        if (!view_)
            ViewController::loadView();
        // Cleared before viewDidLoad, which can call view() freely because the view is set by now.
        loadingView_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) { view_ = std::move(view); }

void ViewController::loadView() {
    auto view = View::create(Screen::main().bounds);
    view->setBackgroundColor(Color::white());
    view->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    view_ = std::move(view);
}

// --- Appearance -------------------------------------------------------------

std::vector<std::shared_ptr<ViewController>> ViewController::childrenForAppearanceForwarding() const {
    std::vector<std::shared_ptr<ViewController>> result;
    // Subclasses that turn forwarding off, as the tab bar controller does, either send the calls
    // themselves or override this list.
    if (!shouldAutomaticallyForwardAppearanceMethods() || !view_)
        return result;
    for (const auto& child : children_)
        if (child->view_ && child->view_->isDescendantOf(view_.get()))
            result.push_back(child);
    return result;
}

// Moves the appearance state and tells this controller before its children. A repeated begin in
// the same direction is ignored, so will-hooks don't double up. A begin in the opposite direction
// takes over: Appearing turns to Disappearing, and the end call then reports viewDidDisappear with
// no viewDidAppear in between.
void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    if (isAppearing) {
        if (appearance_ == AppearanceState::Appearing || appearance_ == AppearanceState::Appeared)
            return;
        // Loads the view so that viewDidLoad precedes viewWillAppear, and so that the children
        // added there can be found below.
        view();
        appearance_ = AppearanceState::Appearing;
        // Kept for the did-hook, since endAppearanceTransition takes no argument.
        appearanceAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == AppearanceState::Disappearing || appearance_ == AppearanceState::Disappeared)
            return;
        appearance_ = AppearanceState::Disappearing;
        appearanceAnimated_ = animated;
        viewWillDisappear(animated);
    }
    // The list is a copy holding its own references, so a hook may add or remove children during
    // the loop.
    for (const auto& child : childrenForAppearanceForwarding())
        child->beginAppearanceTransition(isAppearing, animated);
}

// Completes whichever direction was begun last. With nothing under way it returns without telling
// the children, so an unmatched end call does no harm.
void ViewController::endAppearanceTransition() {
    if (appearance_ == AppearanceState::Appearing) {
        appearance_ = AppearanceState::Appeared;
        viewDidAppear(appearanceAnimated_);
    } else if (appearance_ == AppearanceState::Disappearing) {
        appearance_ = AppearanceState::Disappeared;
        viewDidDisappear(appearanceAnimated_);
    } else {
        return;
    }
    for (const auto& child : childrenForAppearanceForwarding())
        child->endAppearanceTransition();
}

// --- Children ---------------------------------------------------------------

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    if (!child)
        return;
    // The walk starts at this controller, so adding it to itself is refused along with adding one
    // of its ancestors.
    for (const ViewController* ancestor = this; ancestor; ancestor = ancestor->parentViewController())
        if (ancestor == child.get()) {
            logIgnoredCall("ViewController: a controller can't be its own descendant; addChildViewController ignored");
            return;
        }
    if (child->parentViewController() == this)
        return;
    // Sent while the child still has its former parent. The matching didMoveToParentViewController
    // is left to the caller, as setViewControllers does once its views are placed.
    child->willMoveToParentViewController(this);
    if (auto* former = child->parentViewController()) {
        // Taken straight out of the former parent's list, so moving between parents sends no
        // didMove call with null.
        auto& siblings = former->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    child->parent_ = weak_from_this();
    children_.push_back(child);
}

// Sends only the did-move half; the caller sends willMoveToParentViewController with null
// beforehand. Without a parent it does nothing.
void ViewController::removeFromParentViewController() {
    auto parent = parent_.lock();
    if (!parent)
        return;
    auto self = shared_from_this(); // the parent may hold the last reference
    auto& siblings = parent->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

// Swaps one child's view for another's in the same superview and frame, with appearance calls
// around the animation. Both must already be children of this controller, and the caller's
// completion is dropped if the call is ignored.
void ViewController::transitionFromViewController(const std::shared_ptr<ViewController>& from,
                                                  const std::shared_ptr<ViewController>& to, double duration,
                                                  ViewTransition transition, AnimationOptions options,
                                                  const std::function<void()>& animations,
                                                  std::function<void(bool)> completion) {
    if (!from || !to || from->parentViewController() != this || to->parentViewController() != this || from == to) {
        logIgnoredCall("ViewController: transitionFromViewController needs two distinct children; ignored");
        return;
    }
    auto& fromView = from->view();
    auto& toView = to->view();
    if (toView->superview() || !fromView->superview()) {
        logIgnoredCall("ViewController: transitionFromViewController: the new child's view is already shown, or "
                       "the old one is not; ignored");
        return;
    }
    bool onScreen = isVisibleOrAppearing();
    bool animated = duration > 0;
    if (onScreen) {
        from->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }
    View* superview = fromView->superview();
    toView->setFrame(fromView->frame());
    superview->insertSubviewAbove(toView, fromView.get());
    // Set without animation so the fade starts from 0 even when the caller is itself inside an
    // animation.
    if (transition == ViewTransition::CrossDissolve)
        View::performWithoutAnimation([&] { toView->setAlpha(0); });
    // The completion may run after a child has gone, so it checks each one instead of keeping it
    // alive.
    std::weak_ptr<ViewController> weakFrom = from, weakTo = to;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    View::animate(
        duration, 0, options,
        [&] {
            if (transition == ViewTransition::CrossDissolve) {
                toView->setAlpha(1);
                fromView->setAlpha(0);
            }
            if (animations)
                animations();
        },
        [weakFrom, weakTo, weakSelf, transition, onScreen, completion = std::move(completion)](bool finished) {
            auto from = weakFrom.lock();
            auto to = weakTo.lock();
            if (from && from->view_) {
                from->view_->removeFromSuperview();
                // The fade left the old view at alpha 0; restoring it lets the child be shown
                // again later.
                if (transition == ViewTransition::CrossDissolve)
                    View::performWithoutAnimation([&] { from->view_->setAlpha(1); });
            }
            // Uses the value from the start, so children that got a begin call get their end call
            // even if this controller has left the screen meanwhile.
            if (onScreen) {
                if (from)
                    from->endAppearanceTransition();
                if (to)
                    to->endAppearanceTransition();
            }
            if (completion)
                completion(finished);
        });
}

// --- Title, bars ------------------------------------------------------------

void ViewController::setTitle(std::optional<std::string> title) {
    title_ = title;
    // Also overwrites a title that was set directly on the navigation item.
    navigationItem_.setTitle(std::move(title));
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, Animated animated) {
    toolbarItems_ = std::move(items);
    // Only the top controller's items concern the bar. Others, including children nested inside
    // the top controller, just store theirs.
    if (auto* navigation = navigationController(); navigation && navigation->topViewController() == this)
        navigation->toolbarItemsChanged(animated);
}

// The search starts at the parent, so a navigation controller asking about itself gets an
// enclosing one or null. The nearest match wins.
NavigationController* ViewController::navigationController() const {
    for (auto* ancestor = parentViewController(); ancestor; ancestor = ancestor->parentViewController())
        if (auto* navigation = dynamic_cast<NavigationController*>(ancestor))
            return navigation;
    return nullptr;
}

TabBarController* ViewController::tabBarController() const {
    for (auto* ancestor = parentViewController(); ancestor; ancestor = ancestor->parentViewController())
        if (auto* tabs = dynamic_cast<TabBarController*>(ancestor))
            return tabs;
    return nullptr;
}

void ViewController::setNeedsStatusBarAppearanceUpdate() { Application::shared().updateStatusBarAppearance(); }

InterfaceOrientation ViewController::interfaceOrientation() const { return Screen::main().orientation; }

// --- Presentation -----------------------------------------------------------

ViewController* ViewController::topmostAncestor() {
    ViewController* top = this;
    while (auto* parent = top->parentViewController())
        top = parent;
    return top;
}

const ViewController* ViewController::topmostAncestor() const {
    return const_cast<ViewController*>(this)->topmostAncestor();
}

// A child reports what its nearest presenting ancestor presents, which matches present() using the
// topmost ancestor as presenter.
ViewController* ViewController::presentedViewController() const {
    for (const ViewController* c = this; c; c = c->parentViewController())
        if (c->presented_)
            return c->presented_.get();
    return nullptr;
}

ViewController* ViewController::presentingViewController() const {
    for (const ViewController* c = this; c; c = c->parentViewController())
        if (auto presenter = c->presenting_.lock())
            return presenter.get();
    return nullptr;
}

// Reads this controller's own record without climbing, so a child doesn't answer for its parent.
bool ViewController::isBeingPresented() const { return presentation_ && presentation_->isPresenting(); }

bool ViewController::isBeingDismissed() const { return presentation_ && presentation_->isDismissing(); }

void ViewController::present(const std::shared_ptr<ViewController>& controller, Animated animated,
                             std::function<void()> completion) {
    // A child never presents by itself: a screen inside a navigation controller presents from the
    // root of its tree. Each refusal below returns without running the completion.
    ViewController* presenter = topmostAncestor();
    if (!controller || controller.get() == this || controller.get() == presenter) {
        logIgnoredCall("ViewController: present needs another controller; ignored");
        return;
    }
    // One presenter holds one presentation; to stack another, call present on the controller
    // already presented.
    if (presenter->presented_) {
        logIgnoredCall("ViewController: present ignored: this controller already presents another");
        return;
    }
    // The presenter may itself be partway through being presented or dismissed.
    if (presenter->presentation_ && presenter->presentation_->inTransition()) {
        logIgnoredCall("ViewController: present ignored: a transition is under way");
        return;
    }
    if (controller->presenting_.lock() || controller->parentViewController()) {
        logIgnoredCall("ViewController: present ignored: the controller is already presented or has a parent");
        return;
    }
    PresentationTransition::present(presenter->shared_from_this(), controller, animated, std::move(completion));
}

// If A presents B and B presents C, dismiss on C finds nothing below it and takes C away through
// B. Dismiss on B finds C first, so C goes and B stays.
void ViewController::dismiss(Animated animated, std::function<void()> completion) {
    // What this controller (or an ancestor) presents, else the presentation
    // that shows it.
    std::shared_ptr<ViewController> presenter;
    for (ViewController* c = this; c && !presenter; c = c->parentViewController())
        if (c->presented_)
            presenter = c->shared_from_this();
    if (!presenter)
        for (ViewController* c = this; c && !presenter; c = c->parentViewController())
            if (auto p = c->presenting_.lock())
                presenter = p;
    if (!presenter) {
        logIgnoredCall("ViewController: dismiss ignored: nothing is presented");
        return;
    }
    // The record lives on the presented controller. Code that sets presenting_ must also set the
    // presenter's presented_, because it is dereferenced here for a presenter found by either
    // search.
    auto& record = presenter->presented_->presentation_;
    if (record && record->inTransition()) {
        logIgnoredCall("ViewController: dismiss ignored: a transition is under way");
        return;
    }
    PresentationTransition::dismiss(presenter, animated, std::move(completion));
}

// Made on the first request and then reused, so settings made before presenting persist. Under any
// other style the answer is null, even if one was made earlier.
PopoverPresentationController* ViewController::popoverPresentationController() {
    if (presentationStyle_ != ModalPresentationStyle::Popover)
        return nullptr;
    if (!popover_)
        popover_ = std::make_shared<PopoverPresentationController>();
    return popover_.get();
}

void ViewController::forEachControllerOnScreen(const std::function<void(ViewController&)>& visit) {
    // Keeps this controller alive through the walk, since a visitor may drop the last outside
    // reference.
    auto self = shared_from_this();
    visit(*this);
    // Copied after the visit, so the walk sees changes made by it and isn't upset by later ones.
    // Visibility isn't tested: the unselected tabs of a tab bar controller are visited too, and
    // the presented controller comes last.
    auto children = children_;
    for (const auto& child : children)
        child->forEachControllerOnScreen(visit);
    if (auto presented = presented_)
        presented->forEachControllerOnScreen(visit);
}

} // namespace quoravel::platform::ui
