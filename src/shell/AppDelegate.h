#pragma once

#include "platform/foundation/Url.h"
#include "platform/media/RemoteControlCenter.h"
#include "platform/net/Reachability.h"
#include "platform/services/RemoteNotifications.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/ApplicationDelegate.h"
#include "platform/ui/controllers/ViewController.h"
#include "shell/RootContainer.h"

#include <nlohmann/json.hpp>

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
    // Tells the social-login kit's app events that the app became active,
    // the first step of becoming active. Optional.
    std::function<void()> activateApp;
    // Counts a key event for the rating prompt. Optional.
    std::function<void()> countKeyEvent;
    // Whether the current properties carry an access token, and the queue
    // sync run when they do. Optional.
    std::function<bool()> propertiesHaveAccessToken;
    std::function<void()> syncQueue;
    // The queue read again only when it was never read or its last read
    // failed, run when the network is regained while the properties carry
    // an access token. Optional.
    std::function<void()> syncQueueIfMissed;
    // At termination, before it is logged: ends the listen still playing as
    // a pause would and sends its report. Optional.
    std::function<void()> endListening;
    // Empties the memory part of the shared URL cache. Optional.
    std::function<void()> purgeMemoryCache;
    // The usage log; the default is the shared AppLogger.
    std::shared_ptr<AppLogger> logger;
    // The social-login kit's launch hook (given the launch options, null
    // when there are none) and its URL hook; their answers are the launch's
    // and an opened URL's. The defaults ask the shared SocialLogin.
    std::function<bool(const nlohmann::json& launchOptions)> socialLoginLaunch;
    std::function<bool(const std::string& url, const std::optional<std::string>& sourceApplication,
                       const nlohmann::json& annotation)>
        socialLoginOpenUrl;

    // The push-notifications service's side of the push callbacks; each is
    // optional, and an empty one drops the call.
    // The settings were granted with at least one kind: ask for a token.
    std::function<void()> registerForRemoteNotifications;
    // No kind was granted: withdraw the device registration.
    std::function<void()> unregisterPushDevice;
    // Registers the device with its push token (none when it got none).
    std::function<void(std::optional<std::string> deviceToken)> registerPushDevice;
    // A delivered payload, before the root page hears it.
    std::function<void(const nlohmann::json& payload)> handlePushNotification;
    // A notification's action; must call `completion` once.
    std::function<void(std::optional<std::string> identifier, const nlohmann::json& payload,
                       std::function<void()> completion)>
        handlePushAction;
    // The player's remote-control entry.
    std::function<void(const platform::RemoteControlEvent& event)> remoteControl;
};

// The program's application delegate: builds the window and root container
// at launch, logs the life-cycle changes, checks and hands on links from
// outside and passes memory warnings on. It is also what the system's push
// callbacks (RemoteNotifications) and the remote commands
// (RemoteControlCenter: media keys, the now-playing bus) reach, so that the
// program and the tests take one path to the push service and the player.
// Main thread only.
class AppDelegate : public platform::ui::ApplicationDelegate,
                    public platform::RemoteNotificationsDelegate,
                    public platform::RemoteControlReceiver {
public:
    explicit AppDelegate(AppDelegateServices services);

    // The link the program was started with (command line or the desktop's
    // URL handler); read at launch. Unchecked text is fine: it is checked.
    void setLaunchLink(std::optional<std::string> link) { launchLink_ = std::move(link); }
    // The web page of the user activity the program was started to
    // continue; the launch link, when there is one, comes first.
    void setLaunchUserActivity(std::optional<platform::Url> webPage) { launchActivityPage_ = std::move(webPage); }

    // The start-up; its answer is the social-login kit's launch hook's.
    bool applicationDidFinishLaunching(platform::ui::Application& application) override;
    void applicationDidBecomeActive(platform::ui::Application& application) override;
    void applicationWillResignActive(platform::ui::Application& application) override;
    void applicationDidEnterBackground(platform::ui::Application& application) override;
    void applicationWillEnterForeground(platform::ui::Application& application) override;
    void applicationWillTerminate(platform::ui::Application& application) override;
    void applicationDidReceiveMemoryWarning(platform::ui::Application& application) override;

    // What became of a link from outside.
    enum class LinkFate {
        Handed,          // the shown page has it
        NotAServiceLink, // refused: not on a service host
        NoPage,          // no page to take it (the login screen shows)
        NotALink         // refused before anything looked at it (`why`)
    };
    struct OpenedUrl {
        bool result; // the application's answer: the social-login kit's
        LinkFate link;
        std::string why = {}; // for NotALink: OutsideLinks::refusal's reason
    };
    // A link opened from outside while running, with the app that opened it
    // (when known) and its annotation: text that can be no link is refused
    // at once (nothing logs or opens it); a link is logged without its secrets, handed
    // to the shown page when it lies on a service host, then offered to the
    // social-login kit.
    OpenedUrl openUrl(const std::string& text, const std::optional<std::string>& sourceApplication = std::nullopt,
                      const nlohmann::json& annotation = nullptr);
    // The older form: only handed to the page; always true.
    bool handleOpenUrl(const std::string& text);
    // A user activity's web page link: handed on when it passes the check.
    // Always false: no restoration is asked for. A desktop gives the program
    // no user activities; this is the path one would take.
    bool continueUserActivity(const std::optional<platform::Url>& webPage);

    // Push callbacks: what the system said about notifications.
    void didRegisterUserNotificationSettings(unsigned grantedTypes);
    void didRegisterUserNotificationSettings(const platform::NotificationSettings& granted) override {
        didRegisterUserNotificationSettings(granted.types);
    }
    void didRegisterForRemoteNotifications(const std::string& deviceToken) override;
    void didFailToRegisterForRemoteNotifications();
    void didFailToRegisterForRemoteNotifications(const platform::Error& error) override;
    // A delivered payload: the push service first, then the root page.
    void didReceiveRemoteNotification(const nlohmann::json& payload) override;
    // The completion is called exactly once, also when nobody handles it.
    void handleActionForRemoteNotification(std::optional<std::string> identifier, const nlohmann::json& payload,
                                           std::function<void()> completion);
    void handleAction(const std::optional<std::string>& identifier, const nlohmann::json& payload,
                      std::function<void()> completion) override {
        handleActionForRemoteNotification(identifier, payload, std::move(completion));
    }
    // A push's link: handed to the page like any link from outside.
    void pushNotificationsOpenUrl(const platform::Url& link) { (void)handToPage(link); }
    // A media key or a remote command; none does nothing.
    void remoteControlReceived(const std::optional<platform::RemoteControlEvent>& event);
    void remoteControlReceivedWithEvent(const std::optional<platform::RemoteControlEvent>& event) override {
        remoteControlReceived(event);
    }

    // The bars' look for the whole run: the status bar's light content;
    // navigation bars and toolbars in the app's dark blue, opaque, with white
    // buttons; navigation bar titles in white Open Sans Semibold 15. Bars
    // made from then on start with it.
    static void setUpAppearance();

    // Portrait only on a phone; every orientation on a tablet; landscape,
    // either way, on a car's display.
    static platform::ui::InterfaceOrientationMask supportedInterfaceOrientations(platform::ui::UserInterfaceIdiom idiom);

    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
    const std::shared_ptr<RootContainer>& rootContainer() const { return root_; }

private:
    AppLogger& logger();
    LinkFate handToPage(const platform::Url& link);

    // A queue that could not be read at an outage is read again when the
    // network comes back.
    void networkRegained();

    AppDelegateServices services_;
    std::unique_ptr<platform::Reachability> reachability_;
    // What the network watcher's block reaches, on the main loop, while the
    // delegate lives.
    std::shared_ptr<std::function<void()>> onNetworkRegained_;
    std::optional<std::string> launchLink_;
    std::optional<platform::Url> launchActivityPage_;
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<RootContainer> root_;
};

} // namespace quoravel::shell
