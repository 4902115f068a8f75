#pragma once

#include "platform/foundation/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Screen.h"
#include "platform/ui/animation/AnimationOptions.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/TabBarItem.h"
#include "platform/ui/controllers/ViewControllerTransitioning.h"
#include "platform/ui/input/KeyInput.h"
#include "platform/ui/scroll/Animated.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {

class BarButtonItem;
class NavigationController;
class PopoverPresentationController;
class PresentationTransition;
class TabBarController;
class TransitionCoordinator;
class View;
class Window;

enum class ModalPresentationStyle {
    // The presented view covers the screen; the presenter's view leaves the
    // window once the transition is over and the presenter gets both the
    // disappear and, on dismissal, the appear calls.
    FullScreen,
    // The presented view covers the screen but the presenter's view stays
    // beneath it and gets no appear or disappear calls.
    OverFullScreen,
    // Like OverFullScreen, moved by the transitioning delegate's animators.
    Custom,
    // A box anchored at a source view (see PopoverPresentationController);
    // the presenter stays as under OverFullScreen.
    Popover,
};

// The default animation of a presentation without an animator, 0.3 s each.
enum class ModalTransitionStyle { CoverVertical, CrossDissolve };

enum class StatusBarStyle { Default, LightContent };

// Interface orientations a controller supports; combine with |.
enum class InterfaceOrientationMask : std::uint32_t {
    Portrait = 1 << 0,
    PortraitUpsideDown = 1 << 1,
    LandscapeLeft = 1 << 2,
    LandscapeRight = 1 << 3,
    Landscape = (1 << 2) | (1 << 3),
    AllButUpsideDown = (1 << 0) | (1 << 2) | (1 << 3),
    All = 0xf,
};
inline constexpr InterfaceOrientationMask operator|(InterfaceOrientationMask a, InterfaceOrientationMask b) {
    return static_cast<InterfaceOrientationMask>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
bool supports(InterfaceOrientationMask mask, InterfaceOrientation orientation);

// The animation of a swap between two children (transitionFromViewController).
enum class ViewTransition { None, CrossDissolve };

// Manages one view (made lazily) and its place among other controllers:
// children, a navigation stack, presentations. Controllers are shared
// objects (std::make_shared); a parent owns its children and a presenter
// the controller it presents; parent and presenter links back are weak.
// Nothing else owns them: a transition under way holds neither controller
// it moves, and a presenter that goes ends what it presents, so controllers
// whose window goes mid-transition (the program closing) go with it rather
// than wait for an end that never comes. Main thread only; nothing here
// blocks.
//
// The view: the first call to `view()` runs `loadView` (the default makes a
// plain white view the size of the screen that follows its superview's
// size), then `viewDidLoad`. Nothing else loads it.
//
// Appearance: `viewWillAppear`, `viewDidAppear`, `viewWillDisappear`,
// `viewDidDisappear` come in pairs through `beginAppearanceTransition` and
// `endAppearanceTransition`, which also pass them to the children whose
// views are inside this view (a navigation controller passes them only to
// its top controller, a tab bar controller to the selected one). A begin
// that would not change the state (appearing while already appearing or
// shown; disappearing while already going or gone) is ignored, and so is an
// end with no begin before it, so a container may begin a child's
// appearance itself before a swap that begins it too. A controller whose
// appearance begins while its disappearance is under way (a cancelled
// interactive dismissal) gets viewWillAppear and then viewDidAppear.
class ViewController : public Object, public std::enable_shared_from_this<ViewController> {
public:
    enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // --- The view ------------------------------------------------------------
    // Loads it on first access (loadView, then viewDidLoad).
    const std::shared_ptr<View>& view();
    const std::shared_ptr<View>& viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    // For loadView overrides (and tests); does not call viewDidLoad.
    void setView(std::shared_ptr<View> view);
    virtual void loadView();
    virtual void viewDidLoad() {}

    // --- Appearance ----------------------------------------------------------
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    AppearanceState appearanceState() const { return appearance_; }
    // Whether begin/end pass on to the children whose views are inside
    // this view; containers that choose who hears them return false.
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }

    virtual void didReceiveMemoryWarning() {}

    // A key pressed while this is the topmost controller shown (the last
    // one presented); true when it took the key. None by default.
    virtual bool pressKey(KeyInput key) { return false; }

    // --- Children ------------------------------------------------------------
    ViewController* parentViewController() const { return parent_.lock().get(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    // Calls child.willMoveToParentViewController(this) then adds it (taking
    // it from a former parent first). The caller adds the child's view and
    // then calls child.didMoveToParentViewController(this). Adding this
    // controller or one of its ancestors is refused with a log line.
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    // Takes this controller from its parent and calls
    // didMoveToParentViewController(nullptr); the caller calls
    // willMoveToParentViewController(nullptr) before and removes the view.
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* parent) {}
    virtual void didMoveToParentViewController(ViewController* parent) {}
    // Swaps two children of this controller: `to`'s view takes `from`'s
    // frame and place in `from`'s superview; over `duration` seconds (with
    // `transition` drawn over it: a cross-dissolve fades `to` in and `from`
    // out) `animations` run in an animation block; then `from`'s view leaves
    // and `completion` runs with the animation's finished flag. When this
    // controller is on screen the two get, in order: from.viewWillDisappear,
    // to.viewWillAppear, (the animation), from.viewDidDisappear,
    // to.viewDidAppear, then `completion`. Both must be children of this
    // controller and `to`'s view must not be in a tree yet; otherwise the
    // call is ignored with a log line. Containment calls are the caller's.
    void transitionFromViewController(const std::shared_ptr<ViewController>& from,
                                      const std::shared_ptr<ViewController>& to, double duration,
                                      ViewTransition transition, AnimationOptions options,
                                      const std::function<void()>& animations,
                                      std::function<void(bool finished)> completion);

    // --- Title, bars ---------------------------------------------------------
    const std::optional<std::string>& title() const { return title_; }
    // Also the navigation item's title (as on the phone).
    virtual void setTitle(std::optional<std::string> title);
    NavigationItem& navigationItem() { return navigationItem_; }
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    // The navigation controller's toolbar follows when this is its top.
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, Animated animated = Animated::No);
    TabBarItem& tabBarItem() { return tabBarItem_; }
    // The nearest ancestor (this one excluded) of that kind, or none.
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;

    // --- Status bar and orientation ------------------------------------------
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    virtual bool prefersStatusBarHidden() const { return false; }
    // The controller whose preferences stand for this one's (a container's
    // shown child); none: its own.
    virtual ViewController* childViewControllerForStatusBarAppearance() const { return nullptr; }
    // Asks the application to read the preferences again.
    void setNeedsStatusBarAppearanceUpdate();
    virtual InterfaceOrientationMask supportedInterfaceOrientations() const {
        return InterfaceOrientationMask::AllButUpsideDown;
    }
    virtual bool shouldAutorotate() const { return true; }
    // A rotation (Application::rotate) calls, on every controller on
    // screen, parents before children: viewWillTransitionToSize,
    // willRotateToInterfaceOrientation; then the views take the new size
    // in an animation of `duration`; then didRotateFromInterfaceOrientation
    // and the coordinator's completions. Containers pass them on by default.
    virtual void viewWillTransitionToSize(Size size, TransitionCoordinator& coordinator) {}
    virtual void willRotateToInterfaceOrientation(InterfaceOrientation orientation, double duration) {}
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation fromOrientation) {}
    InterfaceOrientation interfaceOrientation() const;

    // --- Presentation --------------------------------------------------------
    // Presents `controller` over the screen from this controller's topmost
    // ancestor (the presenter). Order: the controller's view loads
    // (viewDidLoad); with the full-screen style presenter.viewWillDisappear;
    // controller.viewWillAppear; the transition (the delegate's animator
    // under the custom style, else the transition style's 0.3 s animation;
    // at once when not animated); with the full-screen style the
    // presenter's view leaves the window and presenter.viewDidDisappear;
    // controller.viewDidAppear; `completion`. Ignored with a log line:
    // presenting while this presenter already presents or is in a
    // transition, presenting a controller that is already presented or has
    // a parent, presenting with no window to show it in.
    void present(const std::shared_ptr<ViewController>& controller, Animated animated,
                 std::function<void()> completion = {});
    // Dismisses what this controller (or its topmost ancestor) presents,
    // with everything above it; or, when it presents nothing, the
    // presentation that shows this controller (it or an ancestor being
    // presented). Order: presented.viewWillDisappear; with the full-screen
    // style the presenter's view comes back under it and
    // presenter.viewWillAppear; the transition (interactive when the
    // delegate gives an interaction controller that drives it); the
    // presented view leaves the window; presented.viewDidDisappear;
    // presenter.viewDidAppear; `completion`. A cancelled interactive
    // dismissal undoes it (the presented controller gets viewWillAppear and
    // viewDidAppear, a full-screen presenter viewWillDisappear and
    // viewDidDisappear) and `completion` does not run. With nothing to
    // dismiss, or a transition under way, the call is ignored with a log line.
    void dismiss(Animated animated, std::function<void()> completion = {});
    // What this controller (or its nearest ancestor that presents) presents.
    ViewController* presentedViewController() const;
    // The controller that presents this one (or its nearest presented
    // ancestor).
    ViewController* presentingViewController() const;
    bool isBeingPresented() const;
    bool isBeingDismissed() const;
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }
    std::shared_ptr<TransitioningDelegate> transitioningDelegate() const { return transitioningDelegate_.lock(); }
    void setTransitioningDelegate(std::weak_ptr<TransitioningDelegate> delegate) {
        transitioningDelegate_ = std::move(delegate);
    }

    // The size a popover presentation gives the view (320 × 400 unless set).
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size) { preferredContentSize_ = size; }
    // Made on first use once the style is Popover; none under other styles.
    PopoverPresentationController* popoverPresentationController();

    // Visits this controller, its children (depth first) and what it
    // presents, in that order.
    void forEachControllerOnScreen(const std::function<void(ViewController&)>& visit);

protected:
    // For containers: whether the controller is on screen now or coming.
    bool isVisibleOrAppearing() const {
        return appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing;
    }
    // Children that hear this controller's appearance calls; default: the
    // children whose views are inside this view.
    virtual std::vector<std::shared_ptr<ViewController>> childrenForAppearanceForwarding() const;

private:
    friend class PresentationTransition;
    ViewController* topmostAncestor();
    const ViewController* topmostAncestor() const;

    std::shared_ptr<View> view_;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::optional<std::string> title_;
    NavigationItem navigationItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    TabBarItem tabBarItem_;
    AppearanceState appearance_ = AppearanceState::Disappeared;
    bool appearanceAnimated_ = false;
    bool loadingView_ = false;

    // Presentation links: a presenter owns what it presents and its record.
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    std::shared_ptr<PresentationTransition> presentation_; // on the presented controller
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    std::weak_ptr<TransitioningDelegate> transitioningDelegate_;
    std::shared_ptr<PopoverPresentationController> popover_;
    Size preferredContentSize_{320, 400};
};

} // namespace quoravel::platform::ui
