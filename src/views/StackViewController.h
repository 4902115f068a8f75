#pragma once

#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {
class BarButtonItem;
class View;
} // namespace quoravel::platform::ui
namespace quoravel::platform::ui::layout {
class Constraint;
}

namespace quoravel::views {

// The base of the native pages that live on a navigation stack: a content
// view filling the page, an analytics path and page name (a page-view event
// on each appearance with both set; the path is also the screen name under
// which a screen view is recorded each time the page is shown), the back
// button (second page on or later) and the minimise button, giving a
// collapsed navigation bar its height back, and dropping from the stack the
// pages that handed their content over to a runtime page.
//
// Main thread only. Made with std::make_shared (the button actions and the
// bar animation hold the page weakly). Subclasses put their views into
// `contentView()` and call the base's view-life steps first.
class StackViewController : public platform::ui::ViewController {
public:
    // Posted by `sideMenuButtonPressed` with the page as object.
    static constexpr const char* sideMenuPressedNotification = "StackViewControllerSideMenuPressedNotification";
    static constexpr const char* backImageName = "Icon Back";
    static constexpr const char* minimizeImageName = "Arrow Minimize";
    static constexpr const char* backButtonIdentifier = "stack_back_button";
    static constexpr const char* minimizeButtonIdentifier = "stack_minimize_button";
    static constexpr double defaultNavigationBarHeight = 44.0;
    // How long `showNavigation` takes when the page is about to appear.
    static constexpr double showNavigationDuration = 0.2;

    StackViewController();
    ~StackViewController() override;

    const std::shared_ptr<platform::ui::View>& contentView() const { return contentView_; }

    // The analytics path; setting it also sets the screen name (none clears it).
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> path);
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    // The name the analytics tracker records a screen view under whenever
    // the page has appeared: the path, less the user name and password of
    // any link in it (`platform::loggableText`); none records nothing.
    const std::optional<std::string>& screenName() const { return screenName_; }

    // The height `showNavigation` gives the bar: the bar's own height once
    // the view loaded inside a navigation controller, else 44.
    double navigationBarHeight() const { return navigationBarHeight_; }

    // Gives the navigation bar back `navigationBarHeight` (origin and width
    // kept). Nothing without a navigation controller.
    virtual void showNavigation();
    // Removes from the navigation stack every page, other than this one,
    // whose content was handed over to a runtime page; sets the stack even
    // when nothing was removed. Runs on every appearance.
    virtual void trimReactPages();
    // Whether this page's content was handed over to a runtime page.
    virtual bool loadedContentIsReact() const { return false; }

    // The bar buttons' actions.
    void backButtonPressed();
    void dismissButtonPressed();
    void sideMenuButtonPressed();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

protected:
    // The content view's top edge constraint (to the page's view), for a
    // subclass that starts its content below a see-through bar.
    const std::shared_ptr<platform::ui::layout::Constraint>& contentTop() const { return contentTop_; }

private:
    std::weak_ptr<StackViewController> weakSelf();

    std::shared_ptr<platform::ui::View> contentView_;
    std::optional<std::string> path_;
    std::optional<std::string> name_;
    std::optional<std::string> screenName_;
    double navigationBarHeight_ = defaultNavigationBarHeight;
    std::shared_ptr<platform::ui::layout::Constraint> contentTop_;
};

} // namespace quoravel::views
