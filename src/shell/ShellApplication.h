#pragma once

#include "platform/services/Assembler.h"
#include "shell/AppDelegate.h"
#include "shell/ShellConfiguration.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform {
class LocalPushBridge;
class MprisPlayer;
class UrlCache;
}
namespace quoravel::views {
class OpenFailureFeedback;
class PlaybackFailureFeedback;
}
namespace quoravel::platform::ui {
class View;
class Window;
} // namespace quoravel::platform::ui

namespace quoravel::shell {

class PushNotificationsReceiver;

// The whole application without a toolkit host: the dependency container
// filled by the eight assemblies, the application delegate, and the
// start-up wiring that joins the services (request headers, the event log's
// uploader, the streaming cache's logger and network watcher, the stream
// key, the reporters, the app-indexing registration, the now-playing bus,
// the outside opener, the social login's token and hooks, the page views,
// the rating prompt's key events). `launch`
// opens the key window (a toolkit Window, not on screen) with the root
// container: the login screen when no access token is stored, the root page
// "RootPage" otherwise. A toolkit host (runShell, or a test's headless host)
// shows that window.
//
// Main thread only; the current RunLoop::main() must outlive the
// application. The data folder is Paths::home() (QUORAVEL_HOME) at the time
// each service first stores something.
//
// One per process at a time. It installs process-wide things that the rest
// of the program reads: QuoravelPlayer's properties generator,
// RestClient::sessionConfiguration(), the social login's token source, the
// streaming cache's logger, the page view managers, the delegate of
// RemoteNotifications::shared() (the application delegate), the outside opener's
// store page, the stream scramble key, the web view source (when the
// configuration gives one) and Application::shared()'s delegate. Its
// destructor takes back the web view source, the cache logger, the
// application's delegate and the push receiver, and puts back the shared URL
// cache it replaced; the others stay (each is replaced by the next
// application's launch). Tests reset Application::shared() and the
// preferences' home around each application.
class ShellApplication {
public:
    // Fills the container; nothing is resolved yet. A failed assembly ends
    // the process ("the application's services could not be assembled: ...").
    explicit ShellApplication(ShellConfiguration configuration);
    ~ShellApplication();
    ShellApplication(const ShellApplication&) = delete;
    ShellApplication& operator=(const ShellApplication&) = delete;

    // Runs the start-up in order and finishes launching the shared
    // Application with the delegate. `launchLink` is text from outside (the
    // command line, the desktop's URL handler); it reaches the root page
    // only when it is a link on a service host. Call once. Gives the
    // launch's answer (the social-login kit's launch hook's).
    bool launch(std::optional<std::string> launchLink = std::nullopt);

    platform::Container& container() { return assembler_->resolver(); }
    const std::shared_ptr<AppDelegate>& delegate() const { return delegate_; }
    // After launch: the key window and its root container.
    const std::shared_ptr<platform::ui::Window>& window() const { return delegate_->window(); }
    const std::shared_ptr<RootContainer>& rootContainer() const { return delegate_->rootContainer(); }
    // A new mini player bar, as page scripts place one.
    std::shared_ptr<platform::ui::View> createMiniPlayer();
    // After launch: uploads of the event logs still on their way, the usage
    // log's and the listen reports', which the program's end waits for a
    // moment.
    std::size_t eventLogUploadsInFlight();
    // The now-playing publisher, when the configuration asked for it.
    platform::MprisPlayer* nowPlaying() const { return nowPlaying_.get(); }
    // The local push bridge, when the configuration asked for it.
    platform::LocalPushBridge* localPushBridge() const { return localPush_.get(); }

    // The eight assemblies, in their order, over this configuration.
    static std::vector<std::shared_ptr<platform::Assembly>> assemblies(
        const std::shared_ptr<const ShellConfiguration>& configuration);

private:
    void beforeWindow();
    void afterWindow();

    std::shared_ptr<const ShellConfiguration> configuration_;
    std::unique_ptr<platform::Assembler> assembler_;
    std::shared_ptr<AppDelegate> delegate_;
    std::unique_ptr<platform::MprisPlayer> nowPlaying_;
    std::unique_ptr<platform::LocalPushBridge> localPush_;
    // The toast that says why a play failed, from launch on.
    std::unique_ptr<views::PlaybackFailureFeedback> playbackFailure_;
    // The toast that says no program could open what was handed to the
    // desktop, from launch on.
    std::unique_ptr<views::OpenFailureFeedback> openFailure_;
    // The push service's delegate: a push's link goes to the page.
    std::shared_ptr<PushNotificationsReceiver> pushReceiver_;
    bool installedWebViewSource_ = false;
    // The shared URL cache before launch replaced it; put back when this
    // application goes, so the next one in the process starts as this did.
    std::optional<std::shared_ptr<platform::UrlCache>> replacedUrlCache_;
    bool launched_ = false;
};

} // namespace quoravel::shell
