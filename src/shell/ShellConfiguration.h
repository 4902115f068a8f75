#pragma once

#include "platform/net/HttpSession.h"
#include "platform/services/LocalPushBridge.h"
#include "platform/script/ScriptRuntime.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class AppLogger;
}
namespace quoravel::platform {
class Container;
class MediaPlayer;
} // namespace quoravel::platform
namespace quoravel::platform::web {
class WebView;
}

namespace quoravel::shell {

struct AppDelegateServices;

// Replacements for the push-notifications service and the car dashboard
// (tests, other hosts). Each empty member keeps the built-in one:
// PushNotifications and CarPlayManager in container scope, the root
// container asking the push service for its settings and repopulating the
// car's tree, the delegate's push callbacks going to the push service.
// Called on the main thread.
struct PendingServices {
    // Registers `PushNotifications` (container scope) in the seventh assembly.
    std::function<void(platform::Container&)> registerPushNotifications;
    // Registers `CarPlayManager` (container scope) in the UI assembly.
    std::function<void(platform::Container&)> registerCarPlayManager;
    // Asks for the push settings (root container, main state and login).
    std::function<void(platform::Container&)> registerPushSettings;
    // Builds the car dashboard's tree again (launch and login).
    std::function<void(platform::Container&)> populateCarDashboard;
    // Fills the delegate's push callbacks (registerForRemoteNotifications,
    // unregisterPushDevice, registerPushDevice, handlePushNotification,
    // handlePushAction) from the push service, before the delegate is made.
    std::function<void(platform::Container&, AppDelegateServices&)> wirePushCallbacks;
};

// Everything that differs between the program and a headless run of the
// whole application. The data folder is not here: it is Paths::home()
// (QUORAVEL_HOME), read afresh by every service that stores something.
struct ShellConfiguration {
    // The HTTP trust of every session the application makes (REST, images,
    // the streaming cache's downloads, page fetches). Applied to
    // RestClient::sessionConfiguration() at start-up.
    platform::HttpSessionConfiguration http;
    // The script runtime of the root page: the bundle (none: the resource
    // "main"."jsbundle"), its log, its timer clock. The fetch's service-host
    // check and headers are filled by the shell when left empty.
    platform::ScriptRuntimeConfiguration scriptRuntime;
    // Makes the player's media engine, once per container; none makes a
    // libmpv player with the audio output $QUORAVEL_AUDIO_OUTPUT names, else
    // the first one libmpv can open in its own order.
    std::function<std::shared_ptr<platform::MediaPlayer>()> makeMediaPlayer;
    // Makes the web views of in-app web pages; none leaves the current
    // installation alone (the desktop host installs its own).
    std::function<std::shared_ptr<platform::web::WebView>()> makeWebView;
    // The stream-URL scramble key; none reads the deployment's
    // "Stream Scramble Key". A key that is refused ends the start-up.
    std::optional<std::string> streamScrambleKey;
    // Publishes the player on the session bus (needs D-Bus; the program does).
    enum class NowPlayingBus { Publish, Skip };
    NowPlayingBus nowPlayingBus = NowPlayingBus::Skip;
    // Follows the system's network monitor for reachability (the program
    // does; headless tests keep the stand-in they set).
    enum class NetworkMonitor { FollowSystem, Keep };
    NetworkMonitor networkMonitor = NetworkMonitor::Keep;
    // Starts the hosted crash reporter and analytics tracker.
    enum class ExternalReporting { Start, Skip };
    ExternalReporting externalReporting = ExternalReporting::Start;

    // Where links leaving the app go without an opener installed: the
    // desktop's default application (the program) or only the record.
    enum class OutsideOpener { Desktop, RecordOnly };
    OutsideOpener outsideOpener = OutsideOpener::RecordOnly;

    // The usage log of the delegate, the login screens and the full players.
    // None: the process's shared AppLogger, which start-up gives its
    // uploader. A given one is the caller's, uploader and all (tests give
    // one per run loop: the shared one is bound to the loop it met first).
    std::shared_ptr<AppLogger> usageLog;

    // The local push bridge (development only: anything of the same user on
    // the bus may deliver through it), which lets scripts/push-payload hand
    // payloads and actions to the running program. None: off, the default.
    // The program turns it on when $QUORAVEL_LOCAL_PUSH_BRIDGE is "1".
    std::optional<platform::LocalPushBridge::Options> localPushBridge;
    static constexpr const char* localPushBridgeVariable = "QUORAVEL_LOCAL_PUSH_BRIDGE";

    PendingServices pending;

    // The program's configuration: the system's authorities, plus, when
    // $QUORAVEL_DEPLOYMENT names a deployment with a loopback authority, that
    // authority for loopback hosts only (sessions and libmpv); libmpv with
    // the system's output, the session bus and the system's network monitor;
    // the local push bridge on the session bus when $QUORAVEL_LOCAL_PUSH_BRIDGE
    // is "1". Plain HTTP stays refused. Main thread.
    static ShellConfiguration forProgram();
};

} // namespace quoravel::shell
