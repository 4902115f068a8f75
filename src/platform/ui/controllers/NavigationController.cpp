/*
 * Runs a stack of pages, showing the top one's view behind a navigation bar and a toolbar. The
 * push, pop and set calls check their input, build the complete new stack and hand it to change,
 * which updates the parent links, swaps the two top views and refreshes the bars. While a move
 * runs, transitioning_ is true and a change with another top waits in pending_ until finish has
 * closed the move. The same finish ends unanimated moves, custom animations and the default slide.
 * The page's frame is worked out from the hidden flags, so those are set before the layout.
 */
#include "platform/ui/controllers/NavigationController.h"

#include "platform/ui/View.h"
#include "platform/ui/controllers/ControllerLog.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/controllers/TransitionContext.h"

#include <algorithm>

namespace quoravel::platform::ui {

namespace {

bool contains(const std::vector<std::shared_ptr<ViewController>>& list, const ViewController* controller) {
    return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.get() == controller; });
}

} // namespace

NavigationController::NavigationController() {
    bar_ = std::make_shared<NavigationBar>();
    bar_->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    toolbar_ = std::make_shared<Toolbar>();
    toolbar_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
    toolbar_->setHidden(true);
}

NavigationController::~NavigationController() = default;

std::shared_ptr<NavigationController> NavigationController::create(std::shared_ptr<ViewController> root) {
    // change calls shared_from_this, so a shared_ptr has to own the object before the root is set.
    auto navigation = std::make_shared<NavigationController>();
    if (root)
        navigation->setViewControllers({std::move(root)});
    return navigation;
}

NavigationBar& NavigationController::navigationBar() { return *bar_; }
Toolbar& NavigationController::toolbar() { return *toolbar_; }

ViewController* NavigationController::visibleViewController() const {
    auto* top = topViewController();
    if (top)
        if (auto* presented = top->presentedViewController())
            return presented;
    return top;
}

// Gives the top page alone, and only once its view is inside this controller's view; a page not
// yet placed is left out.
std::vector<std::shared_ptr<ViewController>> NavigationController::childrenForAppearanceForwarding() const {
    if (stack_.empty() || !isViewLoaded() || !stack_.back()->isViewLoaded() ||
        !stack_.back()->viewIfLoaded()->isDescendantOf(viewIfLoaded().get()))
        return {};
    return {stack_.back()};
}

void NavigationController::loadView() {
    ViewController::loadView();
    auto& root = *viewIfLoaded();
    // Taken here and not in the constructor, where weak_from_this would still be empty.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    bar_->setOnTranslucencyChange([weakSelf] {
        if (auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock()))
            self->layoutContent();
    });
    bar_->setFrame(barFrame(barHidden_));
    bar_->setHidden(barHidden_);
    toolbar_->setFrame(toolbarFrame(toolbarHidden_));
    root.addSubview(bar_);
    root.addSubview(toolbar_);
    // A stack set before the view existed had no view placed by change, so its top is placed here;
    // index 0 puts it behind both bars.
    if (auto* top = topViewController()) {
        auto& view = top->view();
        view->setFrame(contentFrame());
        view->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        root.insertSubview(view, 0);
    }
    showTopItem();
}

// Hidden means moved out above the view, from -44 to 0, so that showing the bar can slide it in.
// With a 20 point status bar the shown bar runs from 20 to 64.
Rect NavigationController::barFrame(bool hidden) const {
    double width = isViewLoaded() ? viewIfLoaded()->bounds().width() : Screen::main().bounds.width();
    double top = Screen::main().statusBarFrame().height();
    return hidden ? Rect{0, -NavigationBar::barHeight, width, NavigationBar::barHeight}
                  : Rect{0, top, width, NavigationBar::barHeight};
}

Rect NavigationController::toolbarFrame(bool hidden) const {
    Rect b = isViewLoaded() ? viewIfLoaded()->bounds() : Screen::main().bounds;
    return {0, hidden ? b.height() : b.height() - Toolbar::barHeight, b.width(), Toolbar::barHeight};
}

// An opaque bar takes its space from the page; a translucent one lets the page run behind it. With
// a 20 point status bar, a view 568 high and no toolbar, an opaque navigation bar gives a top of
// 64 and a height of 504, a translucent one 0 and 568.
Rect NavigationController::contentFrame() const {
    Rect b = isViewLoaded() ? viewIfLoaded()->bounds() : Screen::main().bounds;
    double top = 0, bottom = b.height();
    if (!barHidden_ && !bar_->isTranslucent())
        top = barFrame(false).maxY();
    if (!toolbarHidden_ && !toolbar_->isTranslucent())
        bottom -= Toolbar::barHeight;
    return {0, top, b.width(), std::max(0.0, bottom - top)};
}

// Sizes the top page alone; one below gets its frame from change when it comes back to the top.
void NavigationController::layoutContent() {
    if (auto* top = topViewController(); top && top->isViewLoaded())
        top->viewIfLoaded()->setFrame(contentFrame());
}

// Has to follow a change of the stack, since the bar keeps plain pointers to the two items passed
// here.
void NavigationController::showTopItem() {
    if (stack_.empty()) {
        bar_->show(nullptr, nullptr, {});
        toolbar_->setItems({});
        return;
    }
    NavigationItem* back = stack_.size() > 1 ? &stack_[stack_.size() - 2]->navigationItem() : nullptr;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    bar_->show(&stack_.back()->navigationItem(), back, [weakSelf] {
        if (auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock()))
            self->popViewController(Animated::Yes);
    });
    toolbar_->setItems(stack_.back()->toolbarItems());
}

void NavigationController::toolbarItemsChanged(Animated) {
    if (!stack_.empty())
        toolbar_->setItems(stack_.back()->toolbarItems());
}

// --- Stack changes ------------------------------------------------------------

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, Animated animated) {
    // A controller with a place elsewhere would end up with two parents, so the call is logged and
    // dropped before anything changes.
    if (!controller || contains(stack_, controller.get()) || controller->parentViewController() ||
        dynamic_cast<NavigationController*>(controller.get()) || controller->presentingViewController()) {
        logIgnoredCall("NavigationController: push ignored: the controller is already on a stack, has a parent or is "
                       "a navigation controller");
        return;
    }
    auto stack = stack_;
    stack.push_back(controller);
    change(std::move(stack), NavigationOperation::Push, animated == Animated::Yes);
}

std::shared_ptr<ViewController> NavigationController::popViewController(Animated animated) {
    if (stack_.size() < 2) {
        logIgnoredCall("NavigationController: pop ignored: the root controller stays");
        return nullptr;
    }
    // While a move runs the pop waits, so the controller returned may still be on the stack.
    auto popped = stack_.back();
    auto stack = stack_;
    stack.pop_back();
    change(std::move(stack), NavigationOperation::Pop, animated == Animated::Yes);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(Animated animated) {
    if (stack_.size() < 2)
        return {};
    return popToViewController(stack_.front(), animated);
}

std::vector<std::shared_ptr<ViewController>>
NavigationController::popToViewController(const std::shared_ptr<ViewController>& controller, Animated animated) {
    auto it = std::find(stack_.begin(), stack_.end(), controller);
    if (it == stack_.end()) {
        logIgnoredCall("NavigationController: popToViewController ignored: the controller is not on the stack");
        return {};
    }
    // From A, B, C a pop to A returns B and C; a pop to the current top returns nothing and
    // changes nothing.
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    if (popped.empty())
        return {};
    std::vector<std::shared_ptr<ViewController>> stack(stack_.begin(), it + 1);
    change(std::move(stack), NavigationOperation::Pop, animated == Animated::Yes);
    return popped;
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              Animated animated) {
    // A controller whose parent is this one is let through, since the new list may reuse pages of
    // the current stack. Repeats are found by comparing each entry with those before it.
    bool valid = !controllers.empty();
    for (std::size_t i = 0; valid && i < controllers.size(); ++i) {
        const auto& c = controllers[i];
        if (!c || dynamic_cast<NavigationController*>(c.get()) || c.get() == this ||
            (c->parentViewController() && c->parentViewController() != this))
            valid = false;
        for (std::size_t j = 0; valid && j < i; ++j)
            if (controllers[j] == c)
                valid = false;
    }
    if (!valid) {
        logIgnoredCall("NavigationController: setViewControllers ignored: empty, repeated or owned elsewhere");
        return;
    }
    // The new top decides the direction. From A, B, C the list A, D is a push because D is new,
    // the list B is a pop because B was on the stack, and the list A, C keeps its top and so is
    // neither.
    NavigationOperation operation = NavigationOperation::None;
    if (!stack_.empty() && controllers.back() != stack_.back())
        operation = contains(stack_, controllers.back().get()) ? NavigationOperation::Pop : NavigationOperation::Push;
    change(std::move(controllers), operation, animated == Animated::Yes);
}

// Makes `stack` the controller's stack. The last entry is read without a check, so the list must
// not be empty; the callers see to that. When the top page changes in a loaded view, pages that
// arrive or leave get the first half of their parent calls here and the second half in finish.
void NavigationController::change(std::vector<std::shared_ptr<ViewController>> stack, NavigationOperation operation,
                                  bool animated) {
    // A delegate or page called below may drop the last outside reference to this controller.
    auto keep = shared_from_this();
    if (transitioning_) {
        if (!stack.empty() && !stack_.empty() && stack.back() == stack_.back()) {
            // The incoming top stays: only the controllers beneath change.
            for (const auto& c : stack)
                if (!contains(stack_, c.get())) {
                    addChildViewController(c);
                    arriving_.push_back(c);
                }
            for (const auto& c : stack_)
                if (!contains(stack, c.get())) {
                    c->willMoveToParentViewController(nullptr);
                    // The outgoing page's view is still moving, so its removal is left to finish.
                    // Another page goes at once, and if it had just arrived it is taken off
                    // arriving_ so that finish does not report it as added.
                    if (c == outgoing_) {
                        leaving_.push_back(c);
                    } else {
                        arriving_.erase(std::remove(arriving_.begin(), arriving_.end(), c), arriving_.end());
                        c->removeFromParentViewController();
                    }
                }
            stack_ = std::move(stack);
            showTopItem();
            return;
        }
        // Each change names the whole stack, made from the stack as it stands
        // now: the last one asked for is where the stack ends up, so it takes
        // the place of any still waiting, and the pages only those held go.
        // Links opened faster than the stack can move pile up nothing.
        pending_.clear();
        std::weak_ptr<ViewController> weakSelf = weak_from_this();
        pending_.push_back([weakSelf, stack = std::move(stack), operation, animated]() mutable {
            if (auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock()))
                self->change(std::move(stack), operation, animated);
        });
        return;
    }

    auto oldTop = stack_.empty() ? nullptr : stack_.back();
    auto newTop = stack.back();
    std::vector<std::shared_ptr<ViewController>> arriving, leaving;
    for (const auto& c : stack)
        if (!contains(stack_, c.get()))
            arriving.push_back(c);
    for (const auto& c : stack_)
        if (!contains(stack, c.get()))
            leaving.push_back(c);
    for (const auto& c : arriving)
        addChildViewController(c);
    for (const auto& c : leaving)
        c->willMoveToParentViewController(nullptr);
    stack_ = std::move(stack);

    // With the same top, or no view yet, nothing has to move: the parent calls are completed at
    // once and the delegate is not told. Without a view, loadView places the top page later.
    if (oldTop == newTop || !isViewLoaded()) {
        if (isViewLoaded())
            showTopItem();
        for (const auto& c : leaving) {
            if (c->isViewLoaded() && isViewLoaded() && c->viewIfLoaded()->isDescendantOf(viewIfLoaded().get()))
                c->viewIfLoaded()->removeFromSuperview();
            c->removeFromParentViewController();
        }
        for (const auto& c : arriving)
            c->didMoveToParentViewController(this);
        return;
    }

    // Set before the delegate is called and the new view loaded, so a change asked for from there
    // takes the branch above instead of starting a second move.
    transitioning_ = true;
    outgoing_ = oldTop;
    leaving_ = std::move(leaving);
    arriving_ = std::move(arriving);
    if (auto delegate = delegate_.lock())
        delegate->willShowViewController(*this, *newTop, animated);
    // Read once and captured by finish, so the begin and end calls stay paired even if the
    // controller leaves the screen meanwhile.
    bool onScreen = isVisibleOrAppearing();
    auto& toView = newTop->view();
    if (onScreen) {
        if (oldTop)
            oldTop->beginAppearanceTransition(false, animated);
        newTop->beginAppearanceTransition(true, animated);
    }
    showTopItem();

    auto& root = view();
    std::shared_ptr<View> fromView = oldTop && oldTop->isViewLoaded() ? oldTop->viewIfLoaded() : nullptr;
    if (fromView && fromView->superview() != root.get())
        fromView.reset();
    View::performWithoutAnimation([&] {
        toView->setFrame(contentFrame());
        toView->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        // On a pop the old page slides off above the new one; otherwise the new page slides in
        // over the old. Placing it next to the old view also keeps it behind the bars.
        if (fromView && operation != NavigationOperation::Pop)
            root->insertSubviewAbove(toView, fromView.get());
        else if (fromView)
            root->insertSubviewBelow(toView, fromView.get());
        else
            root->insertSubview(toView, 0);
    });

    // The two tops are held weakly: this controller keeps them until the
    // move ends (the old as the outgoing one, the new on the stack). Held
    // here, by the animation of their own views, they would outlive a move
    // that never ends (its window dropped, its run loop stopped).
    std::weak_ptr<ViewController> weakSelf = weak_from_this(), weakOld = oldTop, weakNew = newTop;
    // Closes the move, whatever the completion flag says. The views are put in order first, then
    // the appearance and parent calls are completed, then the delegate is told, and a waiting
    // change starts last.
    auto finish = [weakSelf, weakOld, weakNew, onScreen, animated](bool) {
        auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock());
        auto oldTop = weakOld.lock();
        auto newTop = weakNew.lock();
        if (!self || !newTop)
            return;
        self->context_.reset();
        if (oldTop && oldTop != newTop && oldTop->isViewLoaded() &&
            oldTop->viewIfLoaded()->superview() == self->viewIfLoaded().get()) {
            oldTop->viewIfLoaded()->removeFromSuperview();
        }
        // The slide leaves the old view shifted aside and a custom animation may have faded it; it
        // has to look normal if its page is shown again.
        View::performWithoutAnimation([&] {
            if (oldTop && oldTop->isViewLoaded()) {
                oldTop->viewIfLoaded()->setTransform(AffineTransform::identity());
                oldTop->viewIfLoaded()->setAlpha(1);
            }
            newTop->viewIfLoaded()->setTransform(AffineTransform::identity());
        });
        if (onScreen) {
            if (oldTop)
                oldTop->endAppearanceTransition();
            newTop->endAppearanceTransition();
        }
        // Taken out first, because a page called in the loops may change the stack and so alter
        // these lists while they are walked.
        auto leaving = std::move(self->leaving_);
        auto arriving = std::move(self->arriving_);
        self->outgoing_.reset();
        for (const auto& c : leaving)
            c->removeFromParentViewController();
        for (const auto& c : arriving)
            c->didMoveToParentViewController(self.get());
        if (auto delegate = self->delegate_.lock())
            delegate->didShowViewController(*self, *newTop, animated);
        // Cleared after didShowViewController, so a change to another top asked for there has
        // waited in pending_ and is started by the next line.
        self->transitioning_ = false;
        self->runPending();
    };

    if (!animated) {
        finish(true);
        return;
    }
    std::shared_ptr<AnimatedTransitioning> animator;
    // The first page has no old top to move away from, so no animator is asked for.
    if (auto delegate = delegate_.lock(); delegate && oldTop)
        animator = delegate->animationControllerForOperation(*this, operation, *oldTop, *newTop);
    if (animator) {
        TransitionContext::Parts parts;
        parts.container = root;
        parts.from = oldTop;
        parts.to = newTop;
        parts.fromView = fromView;
        parts.toView = toView;
        parts.fromInitialFrame = fromView ? fromView->frame() : Rect{};
        parts.toFinalFrame = contentFrame();
        parts.animator = animator;
        context_ = std::make_shared<TransitionContext>(std::move(parts), [finish, animator](bool completed) {
            finish(completed);
            animator->animationEnded(completed);
        });
        // finish resets context_, so an animator that completes at once needs this second
        // reference to keep the context it is still using.
        auto context = context_;
        animator->animateTransition(*context);
        return;
    }
    double width = root->bounds().width();
    bool push = operation != NavigationOperation::Pop;
    // In a view 320 wide a push brings the new page from 320 to 0 while the old one moves to -96;
    // a pop brings the new page from -96 while the old one leaves to 320. The operation None moves
    // like a push.
    View::performWithoutAnimation(
        [&] { toView->setTransform(AffineTransform::translation(push ? width : -width * 0.3, 0)); });
    View::animate(transitionDuration, 0, AnimationOptions::None, [&] {
        toView->setTransform(AffineTransform::identity());
        if (fromView)
            fromView->setTransform(AffineTransform::translation(push ? -width * 0.3 : width, 0));
    }, finish);
}

void NavigationController::runPending() {
    if (pending_.empty())
        return;
    auto next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    // Moved aside because next may call change, which clears pending_ before it queues.
    auto rest = std::move(pending_);
    pending_.clear();
    next();
    // Whatever the first change queued goes after the ones already waiting.
    rest.insert(rest.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_ = std::move(rest);
    // An unanimated change is already over here, so no later finish would start what still waits.
    if (!transitioning_)
        runPending();
}

// --- Bars ----------------------------------------------------------------------

void NavigationController::setNavigationBarHidden(bool hidden, Animated animated) {
    if (hidden == barHidden_)
        return;
    barHidden_ = hidden;
    if (!isViewLoaded()) {
        bar_->setHidden(hidden);
        return;
    }
    auto changes = [this, hidden] {
        bar_->setFrame(barFrame(hidden));
        layoutContent();
    };
    // Puts the bar just above the view first, so that it slides in from there and not from an
    // older frame.
    if (!hidden) {
        View::performWithoutAnimation([&] {
            bar_->setFrame(barFrame(true));
            bar_->setHidden(false);
        });
    }
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    auto done = [weakSelf](bool) {
        // Reads the flag as it is now: a bar shown again before its hiding animation ended must
        // stay visible.
        if (auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock()))
            if (self->barHidden_)
                self->bar_->setHidden(true);
    };
    if (animated == Animated::Yes) {
        View::animate(barAnimationDuration, 0, AnimationOptions::None, changes, done);
    } else {
        View::performWithoutAnimation(changes);
        done(true);
    }
}

// Works like setNavigationBarHidden, but at the bottom edge: the hidden toolbar's top lies exactly
// at the view's height, so it slides up into place.
void NavigationController::setToolbarHidden(bool hidden, Animated animated) {
    if (hidden == toolbarHidden_)
        return;
    toolbarHidden_ = hidden;
    if (!isViewLoaded()) {
        toolbar_->setHidden(hidden);
        return;
    }
    auto changes = [this, hidden] {
        toolbar_->setFrame(toolbarFrame(hidden));
        layoutContent();
    };
    if (!hidden)
        View::performWithoutAnimation([&] {
            toolbar_->setFrame(toolbarFrame(true));
            toolbar_->setHidden(false);
        });
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    auto done = [weakSelf](bool) {
        if (auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock()))
            if (self->toolbarHidden_)
                self->toolbar_->setHidden(true);
    };
    if (animated == Animated::Yes) {
        View::animate(barAnimationDuration, 0, AnimationOptions::None, changes, done);
    } else {
        View::performWithoutAnimation(changes);
        done(true);
    }
}

} // namespace quoravel::platform::ui
