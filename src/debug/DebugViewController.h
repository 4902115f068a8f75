#pragma once

#include "debug/CacheInspectorViewController.h"
#include "platform/ui/controllers/TabBarController.h"

#include <functional>
#include <memory>

namespace quoravel {

class DataCache;
class DebugPlayerViewController;
class DownloadManager;
class DownloadManagerViewController;
class OpenDataSegments;
class SetwavePlayer;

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

// What the debug screens share for the whole run: the player controller and
// the streaming cache's objects, all held by the dependency container.
struct DebugScreenServices {
    std::shared_ptr<SetwavePlayer> setwavePlayer;
    std::shared_ptr<DataCache> dataCache;
    std::shared_ptr<OpenDataSegments> openDataSegments;
    std::shared_ptr<DownloadManager> downloadManager;
};

using DebugViewControllerFactory = std::function<std::shared_ptr<DebugViewController>()>;

// The factory the "show_debug" page handler and the shell call: every call
// makes a fresh tab screen over a fresh set of the three screens. A missing
// service is a broken invariant of the container and ends the process.
DebugViewControllerFactory debugViewControllerFactory(DebugScreenServices services);

} // namespace quoravel
