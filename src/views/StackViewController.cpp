/*
 * Builds a page's frame once on load and repeats its upkeep on each appearance. Loading records
 * the bar height, sets the bar buttons and pins the content view; each appearance then restores
 * that height, logs the page view and trims the stack, and the screen view follows once the page
 * is on screen. The path and name are read at those moments, so they have to be set beforehand to
 * count for an appearance. The navigation controller is looked up afresh in each step, and the
 * steps that need one do nothing without it.
 */
#include "views/StackViewController.h"

#include "logging/AppLogger.h"

#include "platform/foundation/LoggableText.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/services/AnalyticsTracker.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/BarButtonItem.h"
#include "platform/ui/layout/Constraint.h"
#include "platform/ui/layout/ConstraintBuilder.h"

#include <algorithm>

namespace quoravel::views {

using namespace platform::ui;

StackViewController::StackViewController() : contentView_(View::create()) {}

StackViewController::~StackViewController() = default;

// Needs an owning shared pointer, so it cannot be called from a constructor. The cast restores the
// page's own type, which the base's pointer has lost.
std::weak_ptr<StackViewController> StackViewController::weakSelf() {
    return std::static_pointer_cast<StackViewController>(shared_from_this());
}

void StackViewController::setPath(std::optional<std::string> path) {
    // The argument is moved from here, so the screen name below is derived from the member.
    path_ = std::move(path);
    // The analytics service keeps screen names; a path may hold a link.
    screenName_ = path_ ? std::optional<std::string>(platform::loggableText(*path_)) : std::nullopt;
}

void StackViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto* navigation = navigationController();
    if (navigation)
        navigationBarHeight_ = navigation->navigationBar().frame().height();

    auto weak = weakSelf();
    // Turns a member function into a button handler. A strong capture would form a cycle, from
    // page to navigation item to button to handler and back to the page.
    auto action = [weak](void (StackViewController::*pressed)()) {
        return [weak, pressed](BarButtonItem&) {
            if (auto self = weak.lock())
                ((*self).*pressed)();
        };
    };
    // A lone page has nothing to pop to: a stack of one gets no back button, a stack of two does.
    // This is decided once, at load.
    if (navigation && navigation->viewControllers().size() >= 2) {
        auto back = BarButtonItem::withImage(Image::named(backImageName), BarButtonItemStyle::Plain,
                                             action(&StackViewController::backButtonPressed));
        back->setAccessibilityLabel("Back");
        back->setAccessibilityIdentifier(backButtonIdentifier);
        navigationItem().setLeftBarButtonItem(back);
    }
    auto minimize = BarButtonItem::withImage(Image::named(minimizeImageName), BarButtonItemStyle::Plain,
                                             action(&StackViewController::dismissButtonPressed));
    minimize->setAccessibilityIdentifier(minimizeButtonIdentifier);
    navigationItem().setRightBarButtonItem(minimize);

    using layout::ConstraintBuilder;
    // Left on, the autoresizing mask would produce constraints of its own that compete with the
    // four edges below.
    contentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Has to precede the constraints, which tie the content view to its superview.
    view()->addSubview(contentView_);
    // Only the top edge is kept, because subclasses may need to shift it through `contentTop()`.
    contentTop_ = ConstraintBuilder(*contentView_).top().install();
    ConstraintBuilder(*contentView_).left().install();
    ConstraintBuilder(*contentView_).right().install();
    ConstraintBuilder(*contentView_).bottom().install();
}

void StackViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto weak = weakSelf();
    View::animate(showNavigationDuration, [weak] {
        if (auto self = weak.lock())
            self->showNavigation();
    });
    // Needs both values, whereas the screen view in `viewDidAppear` depends on the path alone.
    if (path_ && name_)
        AppLogger::sharedInstance()->addPageViewEvent(*path_, name_, false);
    trimReactPages();
}

void StackViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (screenName_) {
        auto& tracker = platform::AnalyticsTracker::shared();
        // The tracker is shared and its screen name persists, so this page's name has to be set
        // before the view is sent.
        tracker.setScreenName(*screenName_);
        tracker.sendScreenView();
    }
}

void StackViewController::showNavigation() {
    auto* navigation = navigationController();
    if (!navigation)
        return;
    auto& bar = navigation->navigationBar();
    Rect frame = bar.frame();
    bar.setFrame({frame.x(), frame.y(), frame.width(), navigationBarHeight_});
}

void StackViewController::trimReactPages() {
    auto* navigation = navigationController();
    if (!navigation)
        return;
    auto pages = navigation->viewControllers();
    // Edits a copy of the stack. Pages of other types fail the cast and stay, and so does this
    // page even if its own content was handed over. For example, a stack of handed-over page,
    // plain page, this page becomes plain page, this page.
    pages.erase(std::remove_if(pages.begin(), pages.end(),
                               [this](const std::shared_ptr<ViewController>& page) {
                                   auto* stackPage = dynamic_cast<StackViewController*>(page.get());
                                   return stackPage && stackPage != this && stackPage->loadedContentIsReact();
                               }),
                pages.end());
    navigation->setViewControllers(std::move(pages), Animated::No);
}

void StackViewController::backButtonPressed() {
    if (auto* navigation = navigationController())
        navigation->popViewController(Animated::Yes);
}

void StackViewController::dismissButtonPressed() { dismiss(Animated::Yes); }

void StackViewController::sideMenuButtonPressed() {
    platform::NotificationCenter::defaultCenter().post(sideMenuPressedNotification, this);
}

} // namespace quoravel::views
