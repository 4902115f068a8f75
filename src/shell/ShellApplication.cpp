/*
 * Starts the application and joins its services. The constructor fills the container and gives the
 * delegate a set of callbacks; launch registers that delegate with the shared Application and
 * finishes launching. Start-up has two halves: beforeWindow installs the process-wide settings
 * that services read as they are made, and afterWindow connects what needs the root container or
 * the player. Both halves record what they installed in members, and the destructor uses these to
 * decide what to take back.
 */
#include "shell/ShellApplication.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataCache.h"
#include "Cache/ReachabilityWatcher.h"
#include "bridge/PageViewManagers.h"
#include "bridge/WebViewSource.h"
#include "client/AppProperties.h"
#include "client/PropertiesGenerator.h"
#include "client/QuoravelPlayer.h"
#include "client/QuoravelProperties.h"
#include "client/RestClient.h"
#include "client/RestLogUploader.h"
#include "client/Settings.h"
#include "logging/AppLogger.h"
#include "logging/ExternalLoggers.h"
#include "logging/Log.h"
#include "logging/QXCacheLogger.h"
#include "nativescreens/QVFeedbackController.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwavePlayer.h"
#include "playback/SetwavePlayerManager.h"
#include "platform/media/RemoteControlCenter.h"
#include "platform/net/Reachability.h"
#include "platform/net/UrlCache.h"
#include "platform/services/AppIndexing.h"
#include "platform/services/LocalPushBridge.h"
#include "platform/services/MprisPlayer.h"
#include "platform/services/SocialLogin.h"
#include "platform/services/SystemOpener.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/gtk/DesktopIdentity.h"
#include "queue/MiniPlayerView.h"
#include "records/StreamScrambleKey.h"
#include "shell/AudioPlayerAssembly.h"
#include "shell/CacheAssembly.h"
#include "platform/services/RemoteNotifications.h"
#include "shell/CarPlayManager.h"
#include "shell/PushNotifications.h"
#include "shell/PushNotificationsAssembly.h"
#include "shell/PushNotificationsReceiver.h"
#include "shell/ReactAssembly.h"
#include "shell/RestClientAssembly.h"
#include "shell/RootContainerHolder.h"
#include "shell/SetwavePlayerAssembly.h"
#include "shell/UIAssembly.h"
#include "shell/URLSessionAssembly.h"
#include "views/OpenFailureFeedback.h"
#include "views/PlaybackFailureFeedback.h"

#include <charconv>

namespace quoravel::shell {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers can't tell
// them apart.
std::string configurationText(const char* key) {
    const auto& plist = Settings::sharedPlist();
    auto found = plist.find(key);
    return found != plist.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The app's store item, as the app-indexing library takes it: digits only.
std::optional<std::uint64_t> storeItemId() {
    auto text = configurationText("App Store Item ID");
    std::uint64_t id = 0;
    // The whole text must be a number: "123" gives 123, while "12a" stops at the "a", leaving end
    // short of the text's end, and is refused. A sign is refused too, as the type is unsigned, and
    // a number over 64 bits comes back as an error.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return id;
}

} // namespace

std::vector<std::shared_ptr<platform::Assembly>> ShellApplication::assemblies(
    const std::shared_ptr<const ShellConfiguration>& configuration) {
    return {std::make_shared<URLSessionAssembly>(configuration),   std::make_shared<RestClientAssembly>(configuration),
            std::make_shared<CacheAssembly>(configuration),        std::make_shared<AudioPlayerAssembly>(configuration),
            std::make_shared<SetwavePlayerAssembly>(configuration), std::make_shared<ReactAssembly>(configuration),
            std::make_shared<PushNotificationsAssembly>(configuration), std::make_shared<UIAssembly>(configuration)};
}

ShellApplication::ShellApplication(ShellConfiguration configuration)
    : configuration_(std::make_shared<const ShellConfiguration>(std::move(configuration))) {
    // A configuration that can't be assembled ends the process here, so assembler_ is set for the
    // rest of the object's life and container() needs no null check.
    auto assembler = platform::Assembler::create(assemblies(configuration_));
    if (!assembler)
        platform::fatalError("the application's services could not be assembled: " + assembler.error().description);
    assembler_ = std::move(*assembler);

    // The callbacks set here look their services up when they are called, not now, so filling them
    // in makes no service. Most hold a plain pointer to this object, which is why the destructor
    // detaches the delegate from the shared Application.
    AppDelegateServices services;
    services.beforeWindow = [this] { beforeWindow(); };
    services.afterWindow = [this] { afterWindow(); };
    // The delegate gives the state first and the link second; the factory takes them the other way
    // round.
    services.makeRootContainer = [this](RootContainerState state, std::optional<platform::Url> link) {
        auto factory = container().required<UIAssembly::RootContainerFactory>();
        return (*factory)(std::move(link), state);
    };
    services.activateApp = [] { platform::SocialLogin::shared().activateApp(); };
    services.countKeyEvent = [] { nativescreens::QVFeedbackController::defaultInstance()->logKeyEvent(); };
    services.logger = configuration_->usageLog;
    // Reads the generator that beforeWindow installs through QuoravelPlayer::initialise, so it is
    // meant to be asked only after that step.
    services.propertiesHaveAccessToken = [] { return QuoravelPlayer::propertiesGenerator().generate()->isLoggedIn(); };
    services.syncQueue = [this] { container().required<SetwavePlayer>()->syncWithRemoteQueue(); };
    services.syncQueueIfMissed = [this] { container().required<SetwavePlayer>()->syncWithRemoteQueueIfMissed(); };
    // Zero and back: the memory part empties, its limit and the disk part stay.
    services.purgeMemoryCache = [] {
        // The capacity is read before it is set to zero, since it could not be restored
        // afterwards. With no shared cache there is nothing to empty.
        if (auto cache = platform::UrlCache::shared()) {
            auto capacity = cache->memoryCapacity();
            cache->setMemoryCapacity(0);
            cache->setMemoryCapacity(capacity);
        }
    };
    // Reaches the local player through SetwavePlayer, because resolving ReportingAudioPlayerLocal
    // from the container would make another one, with no listen of its own to finish.
    services.endListening = [this] {
        container().required<SetwavePlayer>()->audioPlayer()->reportingAudioPlayerLocal()->finishListening();
    };
    services.remoteControl = [this](const platform::RemoteControlEvent& event) {
        container().required<SetwavePlayer>()->remoteControlReceivedWithEvent(event);
    };
    // A configuration that brings its own push wiring replaces the whole group: none of the five
    // callbacks in the other branch is set then. It gets the services by reference, so it can fill
    // in the same members.
    if (configuration_->pending.wirePushCallbacks) {
        configuration_->pending.wirePushCallbacks(container(), services);
    } else {
        services.registerForRemoteNotifications = [] { platform::RemoteNotifications::shared().registerForRemoteNotifications(); };
        services.unregisterPushDevice = [this] { container().required<PushNotifications>()->unregisterDevice(); };
        services.registerPushDevice = [this](std::optional<std::string> token) {
            container().required<PushNotifications>()->registerDevice(token);
        };
        services.handlePushNotification = [this](const nlohmann::json& payload) {
            container().required<PushNotifications>()->handleNotification(payload);
        };
        services.handlePushAction = [this](std::optional<std::string> identifier, const nlohmann::json& payload,
                                           std::function<void()> completion) {
            container().required<PushNotifications>()->handleAction(identifier, payload, std::move(completion));
        };
    }
    // The services are moved away here, so every callback must be set above this line.
    delegate_ = std::make_shared<AppDelegate>(std::move(services));
}

ShellApplication::~ShellApplication() {
    auto& application = platform::ui::Application::shared();
    // The delegate is cleared only while it is still this application's, so one that was set later
    // by someone else stays in place.
    if (application.delegate() == delegate_)
        application.setDelegate({});
    if (installedWebViewSource_)
        bridge::WebViewSource::install({});
    CacheSettings::setLogger(nullptr);
    // The optional tells two cases apart: empty means launch never replaced the cache, while a
    // null pointer inside it means there was no shared cache before, and that null is put back.
    if (replacedUrlCache_)
        platform::UrlCache::setShared(std::move(*replacedUrlCache_));
    // The bridge goes first, so that no local payload comes in while the push delegate is being
    // taken away. These resets also end the helpers while the container and the player they use
    // still exist.
    localPush_.reset();
    if (pushReceiver_)
        platform::RemoteNotifications::shared().setDelegate({});
    nowPlaying_.reset();
    playbackFailure_.reset();
    openFailure_.reset();
}

bool ShellApplication::launch(std::optional<std::string> launchLink) {
    // The flag is set before any work is done, so a second call ends the process even when the
    // first launch gave false.
    if (launched_)
        platform::fatalError("the application was launched twice");
    launched_ = true;
    // The link is stored before finishLaunching, because the delegate needs it by the time
    // start-up makes the root container.
    delegate_->setLaunchLink(std::move(launchLink));
    auto& application = platform::ui::Application::shared();
    application.setDelegate(delegate_);
    return application.finishLaunching();
}

void ShellApplication::beforeWindow() {
    const auto& configuration = *configuration_;
    // Every session made from here on trusts what the deployment says.
    RestClient::sessionConfiguration() = configuration.http;
    if (configuration.externalReporting == ShellConfiguration::ExternalReporting::Start) {
        ExternalLoggers::setUpCrashReporting(configurationText("Crash Reporter Key"));
        ExternalLoggers::setUpAnalytics(configurationText("Analytics Tracking ID"));
    }
    // Without a usable id the launch goes on, and only the registration is left out.
    if (auto id = storeItemId())
        platform::AppIndexing::shared().registerApp(*id);
    else
        Log::warning("App indexing: \"App Store Item ID\" is not a number; the app is not registered");
    // From here on every request can take its headers.
    QuoravelPlayer::initialise(std::make_shared<PropertiesGenerator>());
    // Before the push service is made, which reads the device identifier: an
    // older install's identifier is moved across first, not made afresh.
    AppProperties::makeBackwardsCompatible();
    // Passed as a function, so the token is read from the social login whenever it is asked for,
    // and a login made after launch is seen.
    AppProperties::setFacebookAccessTokenSource([] { return platform::SocialLogin::shared().currentAccessToken(); });
    // The old cache must be saved before the next line replaces it, or the destructor would have
    // nothing to put back.
    replacedUrlCache_ = platform::UrlCache::shared();
    platform::UrlCache::setShared(std::make_shared<platform::UrlCache>(104857600, 209715200, "nsurlcache"));

    // Stream URLs can't be read without the deployment's key.
    auto installed = configuration.streamScrambleKey ? StreamScrambleKey::install(*configuration.streamScrambleKey)
                                                     : Settings::sharedInstance().installStreamScrambleKey();
    // Whether the key came from the configuration or from the shared settings, a failed
    // installation ends the process at this point.
    if (!installed)
        platform::fatalError("the stream scramble key could not be installed: " + installed.error().description);

    // The shared logger gets an uploader only when the configuration gives no usage log.
    // eventLogUploadsInFlight picks its log by the same test, so the two must change together.
    if (!configuration.usageLog)
        RestLogUploader::installOnSharedLogger(RestClient::globalInstance());
    if (configuration.networkMonitor == ShellConfiguration::NetworkMonitor::FollowSystem)
        platform::Reachability::followSystemNetworkMonitor();
    auto& opener = platform::SystemOpener::shared();
    opener.setStorePageTemplate(configurationText("Store Page URL"));
    // For other values the opener's fallback is not touched, so it keeps whatever was set before.
    if (configuration.outsideOpener == ShellConfiguration::OutsideOpener::Desktop)
        opener.setFallback(platform::SystemOpener::Fallback::DefaultApplication);
    // The flag lets the destructor withdraw the web view source only when this application
    // installed one.
    if (configuration.makeWebView) {
        bridge::WebViewSource::install(configuration.makeWebView);
        installedWebViewSource_ = true;
    }
    // The system's push callbacks reach the push service from here on.
    if (!configuration.pending.registerPushNotifications) {
        // This makes the push service, so it must stay below makeBackwardsCompatible. When the
        // configuration registers push notifications itself, pushReceiver_ stays null, and
        // afterWindow and the destructor take that to mean there is nothing to connect or
        // withdraw.
        pushReceiver_ = PushNotificationsReceiver::install(container().required<PushNotifications>());
        // Deliveries and actions take the delegate's path: the push service,
        // then the root page.
        platform::RemoteNotifications::shared().setDelegate(delegate_);
    }
    // The holder is still empty here, and afterWindow fills it. The lookup therefore runs on each
    // call instead of capturing a container now; it gives null before that step and again once the
    // root container is gone.
    auto holder = container().required<RootContainerHolder>();
    bridge::registerPageViewManagers(
        [holder]() -> std::shared_ptr<platform::Object> { return holder->rootContainer(); },
        [this] { return createMiniPlayer(); });
}

void ShellApplication::afterWindow() {
    container().required<RootContainerHolder>()->setRootContainer(delegate_->rootContainer());
    if (pushReceiver_) {
        std::weak_ptr<AppDelegate> delegate = delegate_;
        // The handler holds the delegate weakly, so the receiver does not keep it alive; a link
        // that arrives after the delegate has gone is dropped.
        pushReceiver_->setLinkHandler([delegate](const platform::Url& link) {
            if (auto self = delegate.lock())
                self->pushNotificationsOpenUrl(link);
        });
    }
    // There are three cases: the configuration's own function fills the dashboard if there is one;
    // otherwise, if the configuration registers the manager itself, nothing is filled here;
    // otherwise the container's CarPlayManager does it.
    if (configuration_->pending.populateCarDashboard)
        configuration_->pending.populateCarDashboard(container());
    else if (!configuration_->pending.registerCarPlayManager)
        container().required<CarPlayManager>()->populate();
    // Made once here, it keeps the now-playing display and the remote
    // commands in step with the player from now on.
    container().required<SetwavePlayerManager>();
    // Media keys and the now-playing bus's commands go to the player through
    // the delegate.
    platform::RemoteControlCenter::shared().setReceiver(delegate_);
    playbackFailure_ = std::make_unique<views::PlaybackFailureFeedback>(container().required<SetwavePlayer>());
    openFailure_ = std::make_unique<views::OpenFailureFeedback>();
    if (configuration_->nowPlayingBus == ShellConfiguration::NowPlayingBus::Publish) {
        platform::MprisPlayer::Options options;
        // The desktop finds the launcher and the name it shows by these.
        const auto identity = platform::ui::gtk::DesktopIdentity::fromBundle();
        options.desktopEntry = identity.applicationId;
        options.identity = identity.name;
        // The clock holds the player weakly, so the publisher does not prolong its life. It gives
        // no position when the player is gone or has no current item, which differs from a
        // position of 0.
        options.clock = [player = std::weak_ptr<SetwavePlayer>(container().required<SetwavePlayer>())] {
            auto setwaves = player.lock();
            if (!setwaves || !setwaves->currentSetwaveListItem())
                return std::optional<double>();
            // The selected player is looked up on every reading, so the clock follows a switch
            // between local and cast playback. At 12.4 seconds the local player gives 12.4;
            // another player that reports 12 gives 12.0.
            const auto& selected = setwaves->audioPlayer()->selectedReportingAudioPlayer();
            // The local player's clock reads between the whole seconds the
            // players report.
            if (auto* local = dynamic_cast<ReportingAudioPlayerLocal*>(selected.get()))
                return std::optional<double>(local->audioPlayer()->position());
            return std::optional<double>(static_cast<double>(selected->progress()));
        };
        nowPlaying_ = platform::MprisPlayer::create(std::move(options));
    }
    // Payloads from the local tool reach the push receiver from here on, as
    // the system's would.
    if (configuration_->localPushBridge)
        localPush_ = platform::LocalPushBridge::create(*configuration_->localPushBridge);
    // The logger must be set before the cache is resolved, since the failure branch below reports
    // through it. That lookup uses resolve, which hands back an error, where required is used for
    // services the program can't do without.
    CacheSettings::setLogger(std::make_shared<QXCacheLogger>());
    // An unwritable cache folder is the machine's failure: reported, and the
    // program goes on without the streaming cache's screens.
    if (auto cache = container().resolve<DataCache>())
        (*cache)->setNetworkWatcherMaker(ReachabilityWatcher::maker());
    else
        CacheSettings::logger()->recordError(cache.error());
}

// Adds two separate counts: with 2 usage log uploads and 3 listen report uploads under way the
// answer is 5. The listen logger is reached through the player, because resolving ReportingLogger
// would give a new one with nothing in flight. If the player can't be resolved, only the usage log
// is counted.
std::size_t ShellApplication::eventLogUploadsInFlight() {
    auto usageLog = configuration_->usageLog ? configuration_->usageLog : AppLogger::sharedInstance();
    std::size_t uploads = usageLog->uploadsInFlight();
    if (auto player = container().resolve<SetwavePlayer>())
        uploads += (*player)->audioPlayer()->reportingAudioPlayerLocal()->logger()->uploadsInFlight();
    return uploads;
}

std::shared_ptr<platform::ui::View> ShellApplication::createMiniPlayer() {
    return container().required<queue::MiniPlayerView>();
}

} // namespace quoravel::shell
