#pragma once

#include "debug/CacheInspectorViewController.h"
#include "platform/ui/controllers/TabBarController.h"

#include <functional>
#include <memory>

namespace quoravel {

class DebugPlayerViewController;
class DownloadManagerViewController;

// The debug screens under one tab bar: the cache inspector, the debug player
// and the download-manager view, each in its own navigation controller and
// each with its own dismiss button. Holds no logic beyond assembling them;
// choosing a cached item simply closes the whole screen. Main thread only.
class DebugViewController : public platform::ui::TabBarController, public CacheInspectorViewControllerDelegate {
public:
    // `cacheInspectorViewController` may be none (no streaming cache): its
    // tab is left out.
    DebugViewController(std::shared_ptr<DebugPlayerViewController> debugPlayerViewController,
                        std::shared_ptr<CacheInspectorViewController> cacheInspectorViewController,
                        std::shared_ptr<DownloadManagerViewController> downloadManagerViewController);

    const std::shared_ptr<CacheInspectorViewController>& cacheInspectorViewController() const {
        return cacheInspectorViewController_;
    }
    const std::shared_ptr<DebugPlayerViewController>& debugPlayerViewController() const {
        return debugPlayerViewController_;
    }
    const std::shared_ptr<DownloadManagerViewController>& downloadManagerViewController() const {
        return downloadManagerViewController_;
    }

    void viewDidLoad() override;
    void cacheInspectorViewControllerDismissedWithURL(CacheInspectorViewController&,
                                                      const std::optional<QuoravelURL>&) override {}

private:
    std::shared_ptr<CacheInspectorViewController> cacheInspectorViewController_;
    std::shared_ptr<DebugPlayerViewController> debugPlayerViewController_;
    std::shared_ptr<DownloadManagerViewController> downloadManagerViewController_;
};

// The factory the "show_debug" page handler calls: every call makes a fresh
// tab screen over a fresh set of the three screens. The UI assembly
// registers it.
using DebugViewControllerFactory = std::function<std::shared_ptr<DebugViewController>()>;

} // namespace quoravel
