#pragma once

#include "platform/ui/ImageView.h"
#include "views/MenuViewController.h"

#include <memory>

namespace quoravel::views {

class ButtonMenuViewController;

// The screen that owns the button a button menu opens from. Main thread.
class ButtonMenuViewControllerDelegate {
public:
    virtual ~ButtonMenuViewControllerDelegate() = default;
    // Where, in the menu view's coordinates, the opening button's centre is.
    virtual platform::ui::Point buttonMenuViewControllerCloseButtonCenter(ButtonMenuViewController& menu) = 0;
    virtual void buttonMenuViewControllerDidDisappear(ButtonMenuViewController& menu) {}
    virtual void buttonMenuViewControllerWillAppear(ButtonMenuViewController& menu) {}
};

// A menu that opens from a menu button: over the dim, a close button (a
// ten-frame image animation) sits exactly on the opening button, and the
// rows unfold upwards from just above it, left-aligned with it, at most
// 328 points wide; when the menu goes the frames play backwards and the
// rows fold down into it. The close button takes no taps of its own: a tap
// on it reaches the dim beneath, which dismisses without a choice. Without
// a delegate the close button stays at the view's top-left corner. Main
// thread; make with std::make_shared, then setUpPresentation.
class ButtonMenuViewController : public MenuViewController {
public:
    static constexpr double maximumTableWidth = 328;
    static constexpr double frameDuration = 0.2;
    static constexpr int frameCount = 10;
    static constexpr const char* closeButtonIdentifier = "full_player_menu_close_button";

    explicit ButtonMenuViewController(ShowCancel showCancel);

    // "Menu Animation 01" … "Menu Animation 10"; the app ends without them,
    // as without any other asset it is built with.
    static std::vector<std::shared_ptr<const platform::ui::Image>> openingFrames();
    // "Menu Animation 09" down to "Menu Animation 01".
    static std::vector<std::shared_ptr<const platform::ui::Image>> closingFrames();

    double mainMargin() const { return mainMargin_; }
    const std::shared_ptr<platform::ui::ImageView>& closeButton() const { return closeButton_; }
    std::weak_ptr<ButtonMenuViewControllerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ButtonMenuViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void closeButtonPressed();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void willRotateToInterfaceOrientation(platform::ui::InterfaceOrientation orientation, double duration) override;
    void didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation fromOrientation) override;

    // Rows take at most three quarters of the view's height.
    std::shared_ptr<platform::ui::layout::Constraint> fitTableViewHeight() override;
    void hideTableViewLayout() override;
    void showTableViewLayout() override;

private:
    std::vector<std::shared_ptr<platform::ui::layout::Constraint>> anchorConstraints();
    void placeCloseButton();

    double mainMargin_;
    std::shared_ptr<platform::ui::ImageView> closeButton_;
    std::weak_ptr<ButtonMenuViewControllerDelegate> delegate_;
};

} // namespace quoravel::views
