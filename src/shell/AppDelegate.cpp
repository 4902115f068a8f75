/*
 * Connects application events to the logger, the root container and a set of replaceable service
 * callbacks. Launch builds the window, picks the main or login state from the stored access token,
 * passes on an accepted deep link and starts watching the network. Links that arrive later go
 * through the same acceptance check before the page gets them. Optional callbacks are skipped when
 * empty. The link and push handlers check root_, which launch fills.
 */
#include "shell/AppDelegate.h"

#include "client/AppProperties.h"
#include "client/UrlExtensions.h"
#include "logging/AppLogger.h"
#include "logging/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Color.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/Font.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/BarStyle.h"
#include "platform/services/SocialLogin.h"
#include "shell/OutsideLinks.h"
#include "views/HexColor.h"

namespace quoravel::shell {

namespace {

std::optional<std::string> utmSource(const platform::Url& link) {
    auto query = UrlExtensions::queryDictionary(link);
    auto found = query.find("utm_source");
    if (found == query.end())
        return std::nullopt;
    return found->second;
}

} // namespace

// Launch and openUrl call these callbacks without testing them, so each must be set here. The
// token reader and the two social login calls have defaults; the container factory has none, and
// its absence ends the process.
AppDelegate::AppDelegate(AppDelegateServices services) : services_(std::move(services)) {
    if (!services_.makeRootContainer)
        platform::fatalError("the application delegate needs a root container factory");
    if (!services_.storedAccessToken)
        services_.storedAccessToken = [] { return AppProperties::currentAccessToken(); };
    if (!services_.socialLoginLaunch)
        services_.socialLoginLaunch = [](const nlohmann::json& options) {
            return platform::SocialLogin::shared().applicationDidFinishLaunching(options);
        };
    if (!services_.socialLoginOpenUrl)
        services_.socialLoginOpenUrl = [](const std::string& url, const std::optional<std::string>& source,
                                          const nlohmann::json& annotation) {
            return platform::SocialLogin::shared().openURL(url, source, annotation);
        };
}

// Looked up on first use, so a delegate that was given its own logger does not ask for the shared
// one.
AppLogger& AppDelegate::logger() {
    if (!services_.logger)
        services_.logger = AppLogger::sharedInstance();
    return *services_.logger;
}

bool AppDelegate::applicationDidFinishLaunching(platform::ui::Application&) {
    // Runs ahead of everything else in launch, including the first log event and the token read,
    // so set-up that those depend on belongs here.
    if (services_.beforeWindow)
        services_.beforeWindow();

    window_ = platform::ui::Window::create(platform::ui::Screen::main().bounds);
    window_->makeKeyAndVisible();
    window_->setBackgroundColor(platform::ui::Color::black(1.0));

    // Only a link on a service host may reach the page as its deep link.
    std::optional<platform::Url> link;
    nlohmann::json launchOptions;
    // A launch link wins over a launch activity: the activity is not looked at even when the link
    // proves unusable.
    if (launchLink_) {
        // Parsing and acceptance are separate gates. A link on another host that parses is logged
        // and put into the options for social login, yet leaves the page's link empty.
        if (auto parsed = platform::Url::parse(*launchLink_)) {
            logger().addAppLaunchEvent(OutsideLinks::loggable(*parsed), utmSource(*parsed));
            launchOptions["url"] = parsed->absoluteString();
        }
        link = OutsideLinks::accept(*launchLink_);
    } else if (launchActivityPage_) {
        launchOptions["user_activity"] = {{"webpage_url", launchActivityPage_->absoluteString()}};
        link = OutsideLinks::accept(*launchActivityPage_);
    }
    auto token = services_.storedAccessToken();
    // An empty token counts as none: no token or "" gives Login, "abc" gives Main.
    auto state = token && !token->empty() ? RootContainerState::Main : RootContainerState::Login;
    root_ = services_.makeRootContainer(state, link);
    if (!root_)
        platform::fatalError("the root container factory gave no container");
    window_->setRootViewController(root_);
    setUpAppearance();

    if (services_.afterWindow)
        services_.afterWindow();

    // The delegate owns this function and the reachability block holds it only weakly. The block
    // posts to the main run loop, where lock() gives nothing once the delegate has let go of the
    // function, so a late task does not call through a dangling this.
    onNetworkRegained_ = std::make_shared<std::function<void()>>([this] { networkRegained(); });
    reachability_ = platform::Reachability::forInternetConnection();
    reachability_->reachableBlock = [weak = std::weak_ptr(onNetworkRegained_)](platform::Reachability&) {
        platform::RunLoop::main().post([weak] {
            if (auto regained = weak.lock())
                (*regained)();
        });
    };
    reachability_->startNotifier();
    // The answer of social login becomes the result of the launch.
    return services_.socialLoginLaunch(launchOptions);
}

void AppDelegate::networkRegained() {
    // Without a propertiesHaveAccessToken callback the token counts as missing and no sync starts.
    // Becoming active applies the same test but calls syncQueue instead.
    if (services_.propertiesHaveAccessToken && services_.propertiesHaveAccessToken() && services_.syncQueueIfMissed)
        services_.syncQueueIfMissed();
}

void AppDelegate::applicationDidBecomeActive(platform::ui::Application&) {
    if (services_.activateApp)
        services_.activateApp();
    logger().addAppStateChangeEvent("application_did_become_active");
    if (services_.countKeyEvent)
        services_.countKeyEvent();
    if (services_.propertiesHaveAccessToken && services_.propertiesHaveAccessToken() && services_.syncQueue)
        services_.syncQueue();
}

void AppDelegate::applicationWillResignActive(platform::ui::Application&) {
    logger().addAppStateChangeEvent("application_will_resign_active");
}

void AppDelegate::applicationDidEnterBackground(platform::ui::Application&) {
    logger().addAppStateChangeEvent("application_did_enter_background");
}

void AppDelegate::applicationWillEnterForeground(platform::ui::Application&) {
    logger().addAppStateChangeEvent("application_will_enter_foreground");
}

void AppDelegate::applicationWillTerminate(platform::ui::Application&) {
    // Closing the window is how a desktop listener stops: the listen playing
    // now is reported like one paused, or it would be lost with the process.
    if (services_.endListening)
        services_.endListening();
    logger().addAppStateChangeEvent("application_will_terminate");
    // Last, so that the terminate event and anything logged while listening ended are flushed too.
    logger().flush();
}

void AppDelegate::applicationDidReceiveMemoryWarning(platform::ui::Application&) {
    if (services_.purgeMemoryCache)
        services_.purgeMemoryCache();
}

void AppDelegate::setUpAppearance() {
    platform::ui::Application::shared().setStatusBarStyle(platform::ui::StatusBarStyle::LightContent);
    // Static, so the colour text is parsed on the first call only.
    static const platform::ui::Color barTint = views::HexColor::literal("#34495e", 1.0);
    static const platform::ui::Color tint = views::HexColor::literal("#FFFFFF", 1.0);
    using platform::ui::BarStyle;
    BarStyle navigation;
    navigation.barTintColor = barTint;
    navigation.tintColor = tint;
    navigation.titleTextAttributes.color = platform::ui::Color::white();
    navigation.titleTextAttributes.font = platform::ui::Font::named("OpenSans-Semibold", 15);
    navigation.translucent = false;
    // Replaces the shared style as a whole, so fields not set above take the defaults of BarStyle.
    BarStyle::navigationBars() = navigation;
    BarStyle toolbar;
    toolbar.barTintColor = barTint;
    toolbar.tintColor = tint;
    toolbar.translucent = false;
    BarStyle::toolbars() = toolbar;
}

// Tells two failures apart. NotAServiceLink means the link was refused before the page was asked;
// NoPage covers both a missing root container and one whose openUrl returned false.
AppDelegate::LinkFate AppDelegate::handToPage(const platform::Url& link) {
    auto accepted = OutsideLinks::accept(link);
    if (!accepted)
        return LinkFate::NotAServiceLink;
    return root_ && root_->openUrl(*accepted) ? LinkFate::Handed : LinkFate::NoPage;
}

AppDelegate::OpenedUrl AppDelegate::openUrl(const std::string& text,
                                            const std::optional<std::string>& sourceApplication,
                                            const nlohmann::json& annotation) {
    // Text that is no URL (or is past any link's length) reaches neither
    // the page nor the kit.
    if (auto why = OutsideLinks::refusal(text))
        return {false, LinkFate::NotALink, std::move(*why)};
    // Catches text that refusal() let through but that still does not parse; either way nothing
    // has been logged yet.
    auto link = platform::Url::parse(text);
    if (!link)
        return {false, LinkFate::NotALink, "it is not a valid link"};
    logger().addAppLaunchEvent(OutsideLinks::loggable(*link), utmSource(*link));
    // The fate does not stop the social login call: a link on another host gives NotAServiceLink
    // and is still offered to social login, whose answer is returned beside the fate.
    auto fate = handToPage(*link);
    return {services_.socialLoginOpenUrl(link->absoluteString(), sourceApplication, annotation), fate};
}

// Unlike openUrl, neither logs the link nor offers it to social login. The result is true whatever
// happened, even for text that does not parse.
bool AppDelegate::handleOpenUrl(const std::string& text) {
    if (auto link = platform::Url::parse(text))
        (void)handToPage(*link);
    return true;
}

void AppDelegate::didRegisterUserNotificationSettings(unsigned grantedTypes) {
    // Any granted type leads to registration with the system; zero unregisters the device. The
    // inner test has its own braces, so a missing register callback does not fall into the
    // unregister branch.
    if (grantedTypes != 0) {
        if (services_.registerForRemoteNotifications)
            services_.registerForRemoteNotifications();
    } else if (services_.unregisterPushDevice) {
        services_.unregisterPushDevice();
    }
}

void AppDelegate::didRegisterForRemoteNotifications(const std::string& deviceToken) {
    if (services_.registerPushDevice)
        services_.registerPushDevice(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotifications() {
    // A failure goes through the same callback as a success, with nullopt in place of the device
    // token.
    if (services_.registerPushDevice)
        services_.registerPushDevice(std::nullopt);
}

void AppDelegate::didFailToRegisterForRemoteNotifications(const platform::Error& error) {
    Log::warning("Push registration with the system failed: " + error.description);
    didFailToRegisterForRemoteNotifications();
}

void AppDelegate::didReceiveRemoteNotification(const nlohmann::json& payload) {
    if (services_.handlePushNotification)
        services_.handlePushNotification(payload);
    // The page gets the payload after the service callback, and also when no such callback is set.
    if (root_)
        root_->pushNotificationReceived(payload);
}

void AppDelegate::handleActionForRemoteNotification(std::optional<std::string> identifier,
                                                    const nlohmann::json& payload, std::function<void()> completion) {
    // The completion goes one way only: moved into the handler, which then has to call it, or
    // called here at once when there is no handler, so the caller is not left waiting.
    if (services_.handlePushAction)
        services_.handlePushAction(std::move(identifier), payload, std::move(completion));
    else if (completion)
        completion();
}

void AppDelegate::remoteControlReceived(const std::optional<platform::RemoteControlEvent>& event) {
    if (event && services_.remoteControl)
        services_.remoteControl(*event);
}

platform::ui::InterfaceOrientationMask AppDelegate::supportedInterfaceOrientations(
    platform::ui::UserInterfaceIdiom idiom) {
    using platform::ui::InterfaceOrientationMask;
    switch (idiom) {
    case platform::ui::UserInterfaceIdiom::Phone:
        return InterfaceOrientationMask::Portrait;
    case platform::ui::UserInterfaceIdiom::Pad:
        return InterfaceOrientationMask::All;
    case platform::ui::UserInterfaceIdiom::CarPlay:
        return InterfaceOrientationMask::Landscape;
    }
    // Reached only for a value that none of the cases names.
    return InterfaceOrientationMask::All;
}

bool AppDelegate::continueUserActivity(const std::optional<platform::Url>& webPage) {
    if (webPage)
        (void)handToPage(*webPage);
    // False even when the page took the link, so the result says nothing about the hand-over.
    return false;
}

} // namespace quoravel::shell
