#pragma once

#include "platform/foundation/Url.h"
#include "platform/ui/controllers/ApplicationDelegate.h"
#include "shell/RootContainer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class AppLogger;
}
namespace quoravel::platform::ui {
class Window;
}

namespace quoravel::shell {

// What the application delegate calls out to. The start-up wiring (main)
// fills these from the assembled services; tests give their own.
struct AppDelegateServices {
    // Runs the start-up steps that come before the window (crash reporting,
    // analytics, the properties generator, preference migration, the URL
    // cache). Optional.
    std::function<void()> beforeWindow;
    // Makes the root container for the stored login state and the checked
    // launch link.
    std::function<std::shared_ptr<RootContainer>(RootContainerState, std::optional<platform::Url>)> makeRootContainer;
    // Runs the steps after the window (car dashboard, player manager, the
    // streaming cache's logger). Optional.
    std::function<void()> afterWindow;
    // The stored access token, if any; the default reads AppProperties.
    std::function<std::optional<std::string>()> storedAccessToken;
    // Counts a key event for the rating prompt. Optional.
    std::function<void()> countKeyEvent;
    // Whether the current properties carry an access token, and the queue
    // sync run when they do. Optional.
    std::function<bool()> propertiesHaveAccessToken;
    std::function<void()> syncQueue;
    // Empties the memory part of the shared URL cache. Optional.
    std::function<void()> purgeMemoryCache;
    // The usage log; the default is the shared AppLogger.
    std::shared_ptr<AppLogger> logger;
};

// The program's application delegate: builds the window and root container
// at launch, logs the life-cycle changes, checks and hands on links from
// outside and passes memory warnings on. Main thread only.
class AppDelegate : public platform::ui::ApplicationDelegate {
public:
    explicit AppDelegate(AppDelegateServices services);

    // The link the program was started with (command line or the desktop's
    // URL handler); read at launch. Unchecked text is fine: it is checked.
    void setLaunchLink(std::optional<std::string> link) { launchLink_ = std::move(link); }

    void applicationDidFinishLaunching(platform::ui::Application& application) override;
    void applicationDidBecomeActive(platform::ui::Application& application) override;
    void applicationWillResignActive(platform::ui::Application& application) override;
    void applicationDidEnterBackground(platform::ui::Application& application) override;
    void applicationWillEnterForeground(platform::ui::Application& application) override;
    void applicationWillTerminate(platform::ui::Application& application) override;
    void applicationDidReceiveMemoryWarning(platform::ui::Application& application) override;

    // A link opened from outside while running: logged without its secrets,
    // then, when it lies on a service host, handed to the shown page.
    // Returns whether the page got it.
    bool openUrl(const std::string& text);
    // A user activity's web page link: handed on when it passes the check.
    void continueUserActivity(const std::optional<platform::Url>& webPage);

    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
    const std::shared_ptr<RootContainer>& rootContainer() const { return root_; }

private:
    AppLogger& logger();
    bool handToPage(const platform::Url& link);

    AppDelegateServices services_;
    std::optional<std::string> launchLink_;
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<RootContainer> root_;
};

} // namespace quoravel::shell
