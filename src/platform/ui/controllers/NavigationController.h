#pragma once

#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

namespace quoravel::platform::ui {

class NavigationBar;
class Toolbar;

enum class NavigationOperation { None, Push, Pop };

class NavigationController;

// Told around every change of the top controller; may give an animator for
// a push or pop (none: the standard slide). Held weakly.
class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& navigation, ViewController& controller, bool animated) {}
    virtual void didShowViewController(NavigationController& navigation, ViewController& controller, bool animated) {}
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForOperation(NavigationController& navigation,
                                                                                   NavigationOperation operation,
                                                                                   ViewController& from,
                                                                                   ViewController& to) {
        return nullptr;
    }
};

// A stack of controllers showing the top one's view under a navigation bar
// (and over a toolbar when shown). The stack's controllers are its
// children. Only the top controller hears the navigation controller's
// appearance calls. Main thread only.
//
// A change of the top controller (push, pop, pop to root or to a
// controller, setting the stack) goes, in this order: the new controllers
// become children (willMoveToParentViewController(this)); the leaving ones
// get willMoveToParentViewController(nullptr); the delegate's
// willShowViewController; when the navigation controller is on screen, the
// old top's viewWillDisappear and the new top's viewWillAppear; the bar
// shows the new top's item; the new view slides in (0.3 s; or the
// delegate's animator; at once when not animated); the old top's view
// leaves; the old top's viewDidDisappear and the new top's viewDidAppear;
// leaving controllers removeFromParentViewController
// (didMoveToParentViewController(nullptr)) and new ones
// didMoveToParentViewController(this); the delegate's didShowViewController.
// A change asked for during a transition that keeps the incoming top (as a
// page trimming the stack in its viewWillAppear) applies at once without
// appearance calls; any other waits until the transition is over, in place
// of one that waited before it (the last change asked for is the stack).
// Ignored with one log line: pushing a controller already on a stack (or
// with another parent, or a navigation controller), popping the root,
// setting an empty stack or one with a controller twice or one owned
// elsewhere.
class NavigationController : public ViewController {
public:
    static constexpr double transitionDuration = 0.3;
    // Hiding or showing a bar.
    static constexpr double barAnimationDuration = 0.2;

    NavigationController();
    ~NavigationController() override;
    static std::shared_ptr<NavigationController> create(std::shared_ptr<ViewController> root);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                            Animated animated = Animated::No);
    void pushViewController(const std::shared_ptr<ViewController>& controller, Animated animated);
    // The popped controller; none for the root (logged).
    std::shared_ptr<ViewController> popViewController(Animated animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(Animated animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& controller,
                                                                      Animated animated);
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    // What the navigation controller shows: the top controller's presented
    // controller when it presents one, else the top controller.
    ViewController* visibleViewController() const;
    bool isTransitioning() const { return transitioning_; }

    NavigationBar& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    // Animated: the bar slides in from above the top edge (or out) over
    // 0.2 s; hidden at the end of a hide.
    void setNavigationBarHidden(bool hidden, Animated animated);
    Toolbar& toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, Animated animated);

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadView() override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    ViewController* childViewControllerForStatusBarAppearance() const override { return topViewController(); }

    // From ViewController::setToolbarItems of the top controller.
    void toolbarItemsChanged(Animated animated);

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearanceForwarding() const override;

private:
    void change(std::vector<std::shared_ptr<ViewController>> stack, NavigationOperation operation, bool animated);
    void showTopItem();
    Rect barFrame(bool hidden) const;
    Rect toolbarFrame(bool hidden) const;
    Rect contentFrame() const;
    void layoutContent();
    void runPending();

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::vector<std::function<void()>> pending_;
    // Of the transition under way: controllers whose containment ends or
    // begins when it is over, and the outgoing top.
    std::vector<std::shared_ptr<ViewController>> leaving_;
    std::vector<std::shared_ptr<ViewController>> arriving_;
    std::shared_ptr<ViewController> outgoing_;
    std::shared_ptr<TransitionContext> context_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    bool transitioning_ = false;
};

} // namespace quoravel::platform::ui
