#include "shell/ShellMain.h"

#include "Cache/CacheSettings.h"
#include "client/PropertiesGenerator.h"
#include "client/QuoravelPlayer.h"
#include "client/RestClient.h"
#include "client/RestLogUploader.h"
#include "logging/QXCacheLogger.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "shell/AppDelegate.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>

namespace quoravel::shell {

namespace ui = platform::ui;

int runShell(int argc, char** argv, ShellScreens screens) {
    if (!screens.makeRootPage || !screens.makeLoginScreen) {
        std::cerr << "quoravel: the root page and login screen are not wired into this build\n";
        return 1;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::cerr << "quoravel: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
        return 1;
    }
    if (!gtk_init_check()) {
        std::cerr << "quoravel: the display could not be opened\n";
        return 1;
    }

    platform::RunLoop loop;
    platform::MainRunLoopScope scope(loop);
    // One bridge, made before any window host.
    ui::gtk::GLibRunLoopBridge glib(loop);

    QuoravelPlayer::initialise(std::make_shared<PropertiesGenerator>());
    platform::Reachability::followSystemNetworkMonitor();
    auto restClient = std::make_shared<RestClient>();
    RestLogUploader::installOnSharedLogger(restClient);

    AppDelegateServices services;
    services.afterWindow = [] { CacheSettings::setLogger(std::make_shared<QXCacheLogger>()); };
    services.makeRootContainer = [screens](RootContainerState state, std::optional<platform::Url> link) {
        RootContainerServices root;
        root.makeRootPage = screens.makeRootPage;
        root.makeLoginScreen = screens.makeLoginScreen;
        root.openLinkOnPage = screens.openLinkOnPage;
        root.pushToPage = screens.pushToPage;
        return RootContainer::create(state, std::move(link), std::move(root));
    };
    auto delegate = std::make_shared<AppDelegate>(std::move(services));
    if (argc > 1)
        delegate->setLaunchLink(std::string(argv[1]));
    auto& application = ui::Application::shared();
    application.setDelegate(delegate);
    application.finishLaunching();

    auto host = ui::gtk::WindowHost::create(delegate->window(), {}, glib);
    if (!host) {
        std::cerr << "quoravel: " << host.error().text() << '\n';
        return 1;
    }
    (*host)->setCloseHandler([&] {
        application.terminate();
        loop.quit();
    });
    (*host)->present();
    application.setState(ui::ApplicationState::Active);
    (*host)->setNeedsDisplay();
    loop.run();
    host->reset();
    return 0;
}

} // namespace quoravel::shell
