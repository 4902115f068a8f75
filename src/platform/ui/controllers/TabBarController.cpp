/*
 * Shows the view of one child controller at a time behind a bar that picks among them. The
 * controller list and the selected index are the shared state: loadView shows whatever they
 * already name, while setViewControllers and setSelectedIndex swap views once the root view
 * exists. Both swaps send the begin and end appearance calls themselves, because automatic
 * forwarding is off, and take the old view out between its two calls. Taps come back through the
 * callback given in refreshBar and end in setSelectedIndex, so they follow the same path as a
 * direct call.
 */
#include "platform/ui/controllers/TabBarController.h"

#include "platform/ui/View.h"
#include "platform/ui/controllers/ControllerLog.h"
#include "platform/ui/controllers/TabBar.h"

#include <algorithm>

namespace quoravel::platform::ui {

TabBarController::TabBarController() {
    tabBar_ = std::make_shared<TabBar>();
    // The height stays fixed and the top margin stretches, which keeps the bar on the bottom edge
    // when the root view is resized.
    tabBar_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
}

TabBarController::~TabBarController() = default;

TabBar& TabBarController::tabBar() { return *tabBar_; }

ViewController* TabBarController::selectedViewController() const {
    return selected_ < controllers_.size() ? controllers_[selected_].get() : nullptr;
}

// Content runs under a translucent bar and stops at the top of an opaque one: in a root 480 high
// it gets 480, or 480 less barHeight. Before the view is loaded the screen's bounds stand in for
// the root's.
Rect TabBarController::contentFrame() const {
    Rect b = isViewLoaded() ? viewIfLoaded()->bounds() : Screen::main().bounds;
    double bottom = tabBar_->isTranslucent() ? b.height() : b.height() - TabBar::barHeight;
    return {0, 0, b.width(), bottom};
}

// The inherited begin and end appearance calls walk this list, so a selected controller hears them
// only while its view is inside the root view.
std::vector<std::shared_ptr<ViewController>> TabBarController::childrenForAppearanceForwarding() const {
    auto* selected = selectedViewController();
    if (!selected || !selected->isViewLoaded() || !isViewLoaded() ||
        !selected->viewIfLoaded()->isDescendantOf(viewIfLoaded().get()))
        return {};
    return {controllers_[selected_]};
}

void TabBarController::loadView() {
    ViewController::loadView();
    auto& root = *viewIfLoaded();
    Rect b = root.bounds();
    tabBar_->setFrame({0, b.height() - TabBar::barHeight, b.width(), TabBar::barHeight});
    root.addSubview(tabBar_);
    if (auto* selected = selectedViewController()) {
        auto& view = selected->view();
        view->setFrame(contentFrame());
        view->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        root.insertSubview(view, 0);
    }
    refreshBar();
}

void TabBarController::refreshBar() {
    std::vector<TabBarItem> items;
    for (const auto& c : controllers_)
        items.push_back(c->tabBarItem());
    // Held weakly because this controller owns the bar and the bar keeps the callback; a strong
    // pointer would form a cycle.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    tabBar_->setItems(std::move(items), selected_, [weakSelf](std::size_t index) {
        if (auto self = std::static_pointer_cast<TabBarController>(weakSelf.lock()))
            self->setSelectedIndex(index);
    });
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers) {
    // The whole list is checked before anything changes, so one null or foreign entry leaves the
    // present tabs untouched.
    for (const auto& c : controllers)
        if (!c || (c->parentViewController() && c->parentViewController() != this)) {
            logIgnoredCall("TabBarController: setViewControllers ignored: a controller has another parent");
            return;
        }
    bool onScreen = isVisibleOrAppearing() && isViewLoaded();
    auto old = selectedViewController() ? controllers_[selected_] : nullptr;
    // With tab 2 selected, a new list of two controllers selects tab 0.
    std::size_t selected = selected_ < controllers.size() ? selected_ : 0;
    auto next = selected < controllers.size() ? controllers[selected] : nullptr;
    if (old && old != next && onScreen)
        old->beginAppearanceTransition(false, false);
    for (const auto& c : controllers_)
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) {
            c->willMoveToParentViewController(nullptr);
            if (c->isViewLoaded())
                c->viewIfLoaded()->removeFromSuperview();
            // Only the old selection was sent a begin call above, so only it is owed an end call
            // here, before it loses its parent.
            if (c == old && onScreen)
                c->endAppearanceTransition();
            c->removeFromParentViewController();
        }
    std::vector<std::shared_ptr<ViewController>> arriving;
    for (const auto& c : controllers)
        if (c->parentViewController() != this) {
            addChildViewController(c);
            arriving.push_back(c);
        }
    // Set before the new controller hears anything, so its callbacks already find it selected.
    controllers_ = std::move(controllers);
    selected_ = selected;
    if (isViewLoaded() && next && old != next) {
        if (onScreen)
            next->beginAppearanceTransition(true, false);
        if (old && old->isViewLoaded())
            old->viewIfLoaded()->removeFromSuperview();
        auto& view = next->view();
        view->setFrame(contentFrame());
        view->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        viewIfLoaded()->insertSubview(view, 0);
        // An old selection that left the tabs had its end call in the removal loop; this one
        // serves an old selection that stays as a tab.
        if (old && onScreen && std::find(controllers_.begin(), controllers_.end(), old) != controllers_.end())
            old->endAppearanceTransition();
        if (onScreen)
            next->endAppearanceTransition();
    }
    // Sent last, when the new list and the selected view are in place.
    for (const auto& c : arriving)
        c->didMoveToParentViewController(this);
    if (isViewLoaded())
        refreshBar();
}

void TabBarController::setSelectedIndex(std::size_t index) {
    if (index >= controllers_.size()) {
        logIgnoredCall("TabBarController: selected index out of range; ignored");
        return;
    }
    if (index == selected_)
        return;
    auto old = selectedViewController() ? controllers_[selected_] : nullptr;
    auto next = controllers_[index];
    selected_ = index;
    if (isViewLoaded()) {
        // Loads the view first, so a first viewDidLoad runs before the old controller's
        // viewWillDisappear rather than between the two appearance calls.
        next->view();
        bool onScreen = isVisibleOrAppearing();
        if (onScreen) {
            if (old)
                old->beginAppearanceTransition(false, false);
            next->beginAppearanceTransition(true, false);
        }
        if (old && old->isViewLoaded())
            old->viewIfLoaded()->removeFromSuperview();
        auto& view = next->view();
        view->setFrame(contentFrame());
        view->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        viewIfLoaded()->insertSubview(view, 0);
        if (onScreen) {
            if (old)
                old->endAppearanceTransition();
            next->endAppearanceTransition();
        }
        tabBar_->setSelectedIndex(index);
    }
    // Runs even before the view is loaded; choosing the tab already selected returns earlier and
    // never gets here.
    if (onSelect_)
        onSelect_(*next);
}

void TabBarController::setSelectedViewController(const ViewController* controller) {
    for (std::size_t i = 0; i < controllers_.size(); ++i)
        if (controllers_[i].get() == controller) {
            setSelectedIndex(i);
            return;
        }
    logIgnoredCall("TabBarController: the controller is not a tab; selection ignored");
}

} // namespace quoravel::platform::ui
