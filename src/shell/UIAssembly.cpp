#include "shell/UIAssembly.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataCache.h"
#include "Cache/DownloadManager.h"
#include "Cache/OpenDataSegments.h"
#include "bridge/ReactBridge.h"
#include "bridge/ReactHandlerRegistrar.h"
#include "bridge/ReactViewController.h"
#include "bridge/WebBrowserViewController.h"
#include "bridge/WebPages.h"
#include "bridge/WebViewController.h"
#include "cast/AirPlayCastButton.h"
#include "cast/CastDeviceManager.h"
#include "cast/CastScanner.h"
#include "cast/CastViewController.h"
#include "debug/CacheInspectorViewController.h"
#include "debug/DebugPlayerViewController.h"
#include "debug/DebugViewController.h"
#include "debug/DownloadManagerViewController.h"
#include "logging/Logger.h"
#include "nativescreens/QVNativeLoginViewController.h"
#include "player/FullPlayerViewController.h"
#include "player/SectionListViewController.h"
#include "playback/SetwavePlayer.h"
#include "platform/services/AudioRoutes.h"
#include "platform/ui/Window.h"
#include "queue/MiniPlayerView.h"
#include "shell/CarPlayManager.h"
#include "shell/PushNotifications.h"
#include "shell/RootContainerHolder.h"
#include "views/AudioRouteMenuViewController.h"
#include "views/SetwaveMenuViewController.h"

namespace quoravel::shell {

namespace {

using platform::Container;
using platform::ui::ViewController;

// The controller on top of the key window: its root, or what that presents.
std::shared_ptr<ViewController> topController() {
    auto* window = platform::ui::Window::keyWindow();
    if (!window || !window->rootViewController())
        return nullptr;
    std::shared_ptr<ViewController> top = window->rootViewController();
    while (auto* presented = top->presentedViewController())
        top = presented->shared_from_this();
    return top;
}

// Tells the mini player's presenter what its full player asks for.
class FullPlayerCallbacksDelegate : public player::FullPlayerViewControllerDelegate {
public:
    explicit FullPlayerCallbacksDelegate(queue::FullPlayerCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
    void fullPlayerViewControllerRequestedDismissal(player::FullPlayerViewController& controller) override {
        if (callbacks_.requestedDismissal)
            callbacks_.requestedDismissal(controller);
    }
    void fullPlayerViewControllerRequestToDisplayPath(player::FullPlayerViewController& controller,
                                                      const std::string& path) override {
        if (callbacks_.requestToDisplayPath)
            callbacks_.requestToDisplayPath(controller, path);
    }

private:
    queue::FullPlayerCallbacks callbacks_;
};

// The cast button's picker: the device list screen, presented from the top
// controller. The button holds the picker factory, and the factory holds
// this, so it lives as long as the button. The picker made is held here
// until it is presented: the button keeps only its view.
class CastPickerPresentation : public CastPickerPresenter {
public:
    explicit CastPickerPresentation(UIAssembly::CastFactory castFactory) : castFactory_(std::move(castFactory)) {}

    std::shared_ptr<platform::ui::View> makePicker(const std::shared_ptr<CastScanner>& scanner) {
        auto picker = castFactory_(scanner);
        pending_ = picker;
        return picker ? picker->view() : nullptr;
    }
    void presentCastPicker(std::shared_ptr<platform::ui::View> picker) override {
        auto controller = std::move(pending_);
        pending_.reset();
        auto top = topController();
        if (controller && top && controller->view() == picker)
            top->present(controller, platform::ui::Animated::Yes);
    }

private:
    UIAssembly::CastFactory castFactory_;
    std::shared_ptr<CastViewController> pending_;
};

// The login screen tells whoever made it last; the root container's
// services own this for the container's life.
class LoginScreenDelegate : public nativescreens::QVNativeLoginViewControllerDelegate {
public:
    std::function<void()> loggedIn;
    std::function<void(const platform::Error&)> loginNotKept;
    void nativeLoginViewControllerLoggedIn(nativescreens::QVNativeLoginViewController&) override {
        if (loggedIn)
            loggedIn();
    }
    void nativeLoginViewControllerCouldNotKeepLogin(nativescreens::QVNativeLoginViewController&,
                                                    const platform::Error& error) override {
        if (loginNotKept)
            loginNotKept(error);
    }
};

std::shared_ptr<platform::ui::View> makeHeaderButtons(const UIAssembly::CastFactory& castFactory,
                                                      std::shared_ptr<platform::AudioRoutes> routes) {
    auto presentation = std::make_shared<CastPickerPresentation>(castFactory);
    CastPickerFactory pickerFactory = [presentation](const std::shared_ptr<CastScanner>& scanner) {
        return presentation->makePicker(scanner);
    };
    auto pair = AirPlayCastButton::make(presentation, std::move(pickerFactory), CastScanner::defaultInstance(),
                                        CastDeviceManager::singleton(), routes);
    pair->onRouteButtonTapped = [routes] {
        if (auto top = topController())
            top->present(views::AudioRouteMenuViewController::make(routes), platform::ui::Animated::Yes);
    };
    return pair;
}

// The runtime and web page factories, tied so that web pages opened from a
// runtime page ask it where their links go; made over the container's
// shared services at each call.
bridge::WebPages::Factories pageFactories(Container& c) {
    auto setwavePlayer = c.required<SetwavePlayer>();
    return bridge::WebPages::make(
        setwavePlayer, [&c, setwavePlayer](const std::string& module, std::optional<nlohmann::json> properties,
                                           bridge::WebViewControllerFactory webPages) {
            auto bridge = c.required<bridge::ReactBridge>();
            auto registrar = c.required<bridge::ReactHandlerRegistrar>();
            return std::make_shared<bridge::ReactViewController>(
                module, std::move(properties), std::move(bridge), std::move(registrar), setwavePlayer,
                std::move(webPages), [](const platform::Url& url) -> std::shared_ptr<ViewController> {
                    return bridge::WebBrowserViewController::create(url.absoluteString());
                });
        });
}

} // namespace

void UIAssembly::assemble(platform::Container& container) {
    auto configuration = configuration_;
    container.registerFactory<RootContainerHolder>([](Container&) { return std::make_shared<RootContainerHolder>(); })
        .inObjectScope(platform::ObjectScope::Container);

    // 1. The queue screen.
    container.registerFactory<QueueFactory>([](Container& c) {
        return std::make_shared<QueueFactory>([&c](std::shared_ptr<const platform::ui::Image> artwork) {
            auto cells = c.required<QueueItemCellFactory>();
            return queue::QueueViewController::make(std::move(artwork), *cells, c.required<SetwavePlayer>());
        });
    });
    // 2. The tracklist sheet.
    container.registerFactory<SectionListFactory>([](Container& c) {
        return std::make_shared<SectionListFactory>([&c](std::shared_ptr<Setwave> setwave) {
            return player::SectionListViewController::create(std::move(setwave), c.required<SetwavePlayer>());
        });
    });
    // 3. A setwave's menu.
    container.registerFactory<SetwaveMenuFactory>([](Container& c) {
        return std::make_shared<SetwaveMenuFactory>(
            [&c](const std::string& key, std::vector<SetwaveMenuItem> items,
                 bool isListenLater) -> std::shared_ptr<ViewController> {
                return views::SetwaveMenuViewController::make(key, items, isListenLater, c.required<SetwavePlayer>());
            });
    });
    // 4. The cast device picker.
    container.registerFactory<CastFactory>([](Container& c) {
        return std::make_shared<CastFactory>([&c](std::shared_ptr<CastScanner> scanner) {
            return CastViewController::make(std::move(scanner), c.required<SetwavePlayer>(),
                                            CastDeviceManager::singleton());
        });
    });
    // 5. The full player, made anew for each presentation.
    container.registerFactory<FullPlayerFactory>([configuration](Container& c) {
        return std::make_shared<FullPlayerFactory>([&c, configuration](std::shared_ptr<const platform::ui::Image> artwork,
                                                        std::shared_ptr<player::FullPlayerViewControllerDelegate> delegate) {
            auto setwavePlayer = c.required<SetwavePlayer>();
            player::FullPlayerViewController::Factories factories;
            // The full player holds its delegate weakly; its own factories
            // keep this one for as long as it lives.
            factories.sectionList = [sectionLists = *c.required<SectionListFactory>(),
                                     delegate](std::shared_ptr<Setwave> setwave) -> std::shared_ptr<ViewController> {
                return sectionLists(std::move(setwave));
            };
            factories.queue = *c.required<QueueFactory>();
            factories.logger = configuration->usageLog;
            auto castFactory = *c.required<CastFactory>();
            auto routes = c.resolve<platform::AudioRoutes>();
            std::shared_ptr<platform::AudioRoutes> sharedRoutes = routes ? *routes : nullptr;
            factories.headerButtons = [castFactory, sharedRoutes] { return makeHeaderButtons(castFactory, sharedRoutes); };
            factories.outsideBrowser = [](const platform::Url& url) -> std::shared_ptr<ViewController> {
                return bridge::WebBrowserViewController::create(url.absoluteString());
            };
            auto fullPlayer = player::FullPlayerViewController::create(std::move(artwork), std::move(setwavePlayer),
                                                                       std::move(factories));
            if (delegate)
                fullPlayer->setDelegate(delegate);
            return fullPlayer;
        });
    });
    // 6. An in-app web page of the service.
    container.registerFactory<WebPageFactory>([](Container& c) {
        return std::make_shared<WebPageFactory>([&c](const platform::Url& url) {
            return pageFactories(c).webPages(url);
        });
    });
    // 7-9. The debug screen's three tabs.
    container.registerFactory<DebugPlayerFactory>([](Container& c) {
        return std::make_shared<DebugPlayerFactory>([&c] { return DebugPlayerViewController::make(c.required<SetwavePlayer>()); });
    });
    container.registerFactory<CacheInspectorFactory>([](Container& c) {
        return std::make_shared<CacheInspectorFactory>([&c]() -> std::shared_ptr<CacheInspectorViewController> {
            // A cache folder that can't be made is the machine's failure, not
            // ours: it is reported and the debug screen goes without the tab.
            auto cache = c.resolve<DataCache>();
            if (!cache) {
                if (auto logger = CacheSettings::logger())
                    logger->recordError(cache.error());
                return nullptr;
            }
            return CacheInspectorViewController::make(*cache, c.required<OpenDataSegments>());
        });
    });
    container.registerFactory<DownloadManagerFactory>([](Container& c) {
        return std::make_shared<DownloadManagerFactory>(
            [&c] { return DownloadManagerViewController::make(c.required<DownloadManager>()); });
    });
    // 10. The debug screen, with three new tabs each time.
    container.registerFactory<DebugFactory>([](Container& c) {
        return std::make_shared<DebugFactory>([&c] {
            auto debugPlayer = (*c.required<DebugPlayerFactory>())();
            auto inspector = (*c.required<CacheInspectorFactory>())();
            auto downloads = (*c.required<DownloadManagerFactory>())();
            return std::make_shared<DebugViewController>(std::move(debugPlayer), std::move(inspector), std::move(downloads));
        });
    });
    // 11. A runtime page.
    container.registerFactory<ReactPageFactory>([](Container& c) {
        return std::make_shared<ReactPageFactory>([&c](const std::string& module, std::optional<nlohmann::json> properties) {
            return pageFactories(c).runtimePages(module, std::move(properties));
        });
    });
    // 12. The car dashboard's manager, made once.
    if (configuration->pending.registerCarPlayManager)
        configuration->pending.registerCarPlayManager(container);
    else
        container
            .registerFactory<CarPlayManager>([](Container& c) {
                auto rest = c.required<RestClient>();
                return CarPlayManager::create(std::move(rest), c.required<SetwavePlayer>());
            })
            .inObjectScope(platform::ObjectScope::Container);
    // 13. The root container.
    container.registerFactory<RootContainerFactory>([configuration](Container& c) {
        return std::make_shared<RootContainerFactory>([&c, configuration](std::optional<platform::Url> link,
                                                                         RootContainerState state) {
            auto setwavePlayer = c.required<SetwavePlayer>();
            auto pages = c.required<ReactPageFactory>();
            auto login = std::make_shared<LoginScreenDelegate>();
            RootContainerServices services;
            services.makeRootPage = [pages](const nlohmann::json& properties) -> std::shared_ptr<ViewController> {
                return (*pages)(rootPageModule, properties);
            };
            services.makeLoginScreen = [login, configuration](std::function<void()> loggedIn,
                                                              std::function<void(const platform::Error&)> loginNotKept)
                -> std::shared_ptr<ViewController> {
                login->loggedIn = std::move(loggedIn);
                login->loginNotKept = std::move(loginNotKept);
                auto screen = nativescreens::QVNativeLoginViewController::create();
                if (configuration->usageLog)
                    screen->setLogger(configuration->usageLog);
                screen->setDelegate(login);
                return screen;
            };
            services.openLinkOnPage = [](ViewController& page, const platform::Url& url) {
                if (auto* runtimePage = dynamic_cast<bridge::ReactViewController*>(&page))
                    runtimePage->openUrl(url);
            };
            services.pushToPage = [](ViewController& page, const nlohmann::json& payload) {
                if (auto* runtimePage = dynamic_cast<bridge::ReactViewController*>(&page))
                    runtimePage->handlePushNotification(payload);
            };
            if (configuration->pending.registerPushSettings)
                services.registerPushSettings = [&c, configuration] { configuration->pending.registerPushSettings(c); };
            else
                services.registerPushSettings = [push = c.required<PushNotifications>()] {
                    push->registerUserNotificationSettings();
                };
            services.stopAndClearPlayer = [setwavePlayer] {
                setwavePlayer->pause();
                setwavePlayer->clear();
                // Whoever signs in next has a queue of their own at the service.
                setwavePlayer->setwaveList()->forgetServiceQueue();
            };
            services.syncQueue = [setwavePlayer] { setwavePlayer->syncWithRemoteQueue(); };
            if (configuration->pending.populateCarDashboard)
                services.populateCarDashboard = [&c, configuration] { configuration->pending.populateCarDashboard(c); };
            else
                services.populateCarDashboard = [&c] { c.required<CarPlayManager>()->populate(); };
            return RootContainer::create(state, std::move(link), std::move(services));
        });
    });
    // 14. The mini player's presenter.
    container.registerFactory<queue::MiniPlayerPresenter>([](Container& c) {
        queue::MiniPlayerEnvironment environment;
        environment.setwavePlayer = c.required<SetwavePlayer>();
        auto fullPlayers = c.required<FullPlayerFactory>();
        environment.fullPlayerFactory = [fullPlayers](std::shared_ptr<const platform::ui::Image> artwork,
                                                      queue::FullPlayerCallbacks callbacks)
            -> std::shared_ptr<ViewController> {
            return (*fullPlayers)(std::move(artwork), std::make_shared<FullPlayerCallbacksDelegate>(std::move(callbacks)));
        };
        auto holder = c.required<RootContainerHolder>();
        environment.rootViewController = [holder]() -> std::shared_ptr<ViewController> { return holder->rootContainer(); };
        environment.openUrlInCurrentPage = [holder](const platform::Url& url) {
            if (auto root = holder->rootContainer())
                root->openUrl(url);
        };
        return queue::MiniPlayerPresenter::make(std::move(environment));
    });
    // 15. A mini player bar, each with a presenter of its own.
    container.registerFactory<queue::MiniPlayerView>(
        [](Container& c) { return queue::MiniPlayerView::make(c.required<queue::MiniPlayerPresenter>()); });
    // 16. A queue row over the shared player.
    container.registerFactory<QueueItemCellFactory>([](Container& c) {
        return std::make_shared<QueueItemCellFactory>(
            [&c](std::weak_ptr<RestClient> rest, std::weak_ptr<ImageFetching> images, std::optional<std::string> reuse) {
                return queue::QueueItemCell::make(c.required<SetwavePlayer>(), std::move(rest), std::move(images),
                                                  std::move(reuse));
            });
    });
}

} // namespace quoravel::shell
