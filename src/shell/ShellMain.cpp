#include "shell/ShellMain.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/gtk/DesktopLifecycle.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "client/Deployment.h"
#include "client/QuoravelURL.h"
#include "platform/web/WebKitWebViewEngine.h"
#include "platform/web/WebViewHosting.h"
#include "shell/ShellApplication.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace quoravel::shell {

namespace ui = platform::ui;

int runShell(int argc, char** argv, ShellConfiguration configuration) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::cerr << "quoravel: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
        return 1;
    }
    if (!gtk_init_check()) {
        std::cerr << "quoravel: the display could not be opened\n";
        return 1;
    }

    // A local deployment's web pages come from a loopback server whose
    // certificate the web engine accepts for those loopback hosts only.
    if (auto deployment = Deployment::fromEnvironment(); deployment && *deployment) {
        if (const auto& certificate = (*deployment)->loopbackServerCertificate()) {
            for (const auto& loopbackHost : (*deployment)->loopbackHosts())
                if (auto trusted = platform::web::WebKitWebViewEngine::trustLoopbackCertificate({loopbackHost, *certificate}); !trusted)
                    std::cerr << "quoravel: web pages from " << loopbackHost << " will not load: " << trusted.error().text() << '\n';
        }
    }

    platform::RunLoop loop;
    platform::MainRunLoopScope scope(loop);
    // One bridge, made before any window host.
    ui::gtk::GLibRunLoopBridge glib(loop);

    // Web pages are placed in the host's window, which exists only after
    // launch; no page is made before then.
    auto host = std::make_shared<std::unique_ptr<ui::gtk::WindowHost>>();
    configuration.makeWebView = [host]() -> std::shared_ptr<platform::web::WebView> {
        if (!*host)
            platform::fatalError("a web page was made before the window was shown");
        auto made = platform::web::makeHostedWebView(**host);
        if (!made)
            platform::fatalError("a web view could not be made: " + made.error().description);
        return *made;
    };

    ShellApplication application(std::move(configuration));
    application.launch(argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt);

    auto made = ui::gtk::WindowHost::create(application.window(), {}, glib);
    if (!made) {
        std::cerr << "quoravel: " << made.error().text() << '\n';
        return 1;
    }
    *host = std::move(*made);
    auto& shared = ui::Application::shared();
    std::function<void()> endProgram = [&] {
        shared.terminate();
        loop.quit();
    };
    (*host)->setCloseHandler(endProgram);
    // Ctrl+C in the terminal and a SIGTERM end the program as closing the
    // window does: the delegate hears of it and the event log is flushed.
    auto onSignal = +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
    };
    guint interruptSource = g_unix_signal_add(SIGINT, onSignal, &endProgram);
    guint terminateSource = g_unix_signal_add(SIGTERM, onSignal, &endProgram);
    (*host)->present();
    // The first web page opened need not wait for a web process to start;
    // made once the start-up's own work is done.
    auto prewarm = loop.scheduleTimer(std::chrono::seconds(2), platform::Repeats::No, [] {
        if (auto web = QuoravelURL("/", QuoravelURL::Endpoint::web).nsurl())
            platform::web::WebKitWebViewEngine::prewarm(web->absoluteString());
    });
    // From here the window's focus and showing decide active, inactive and
    // background, and the system's memory monitor the memory warnings.
    auto lifecycle = std::make_unique<ui::gtk::DesktopLifecycle>((*host)->gtkWindow(), shared);
    (*host)->setNeedsDisplay();

    // Start-up timing: leave once the first frame is on screen.
    std::optional<platform::TimerHandle> firstFrame;
    if (std::getenv("QUORAVEL_FIRST_FRAME_EXIT"))
        firstFrame.emplace(loop.scheduleTimer(std::chrono::milliseconds(1), platform::Repeats::Yes, [&] {
            if ((*host)->framesDrawn() > 0 && firstFrame->isValid()) {
                // Said on the output, so a measurement need not time the leaving.
                std::fputs("first frame\n", stdout);
                std::fflush(stdout);
                firstFrame->invalidate();
                loop.quit();
            }
        }));

    loop.run();
    g_source_remove(interruptSource);
    g_source_remove(terminateSource);
    firstFrame.reset();
    lifecycle.reset();
    host->reset();
    return 0;
}

} // namespace quoravel::shell
