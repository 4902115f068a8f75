#pragma once

#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

namespace quoravel::platform::ui {

class TabBar;

// Shows one of its controllers (its children) at a time above a tab bar.
// Only the selected controller hears the tab bar controller's appearance
// calls. Selecting another tab (by index, by controller or by a tap on the
// bar), while the tab bar controller is on screen, goes: old
// viewWillDisappear, new viewWillAppear, the views swap (no animation), old
// viewDidDisappear, new viewDidAppear, then `onSelect`. An index out of
// range is ignored with a log line. Main thread only.
class TabBarController : public ViewController {
public:
    TabBarController();
    ~TabBarController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return controllers_; }
    // Replaces every tab; the selection is kept when in range, else 0.
    // Controllers with another parent are refused (logged).
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
    std::size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(std::size_t index);
    ViewController* selectedViewController() const;
    void setSelectedViewController(const ViewController* controller);
    TabBar& tabBar();
    // After a selection has changed (a tap or a call).
    void setOnSelect(std::function<void(ViewController&)> onSelect) { onSelect_ = std::move(onSelect); }

    void loadView() override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    ViewController* childViewControllerForStatusBarAppearance() const override { return selectedViewController(); }

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearanceForwarding() const override;

private:
    Rect contentFrame() const;
    void refreshBar();

    std::vector<std::shared_ptr<ViewController>> controllers_;
    std::shared_ptr<TabBar> tabBar_;
    std::size_t selected_ = 0;
    std::function<void(ViewController&)> onSelect_;
};

} // namespace quoravel::platform::ui
