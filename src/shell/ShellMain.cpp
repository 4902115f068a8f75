#include "shell/ShellMain.h"

#include "platform/foundation/RunLoop.h"
#include "platform/services/ChildProcesses.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/gtk/DesktopIdentity.h"
#include "platform/ui/gtk/DesktopLifecycle.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/SingleInstance.h"
#include "platform/ui/gtk/WindowHost.h"
#include "platform/ui/gtk/X11DisplayLoss.h"
#include "client/Deployment.h"
#include "client/QuoravelURL.h"
#include "platform/web/WebKitWebViewEngine.h"
#include "platform/web/WebViewHosting.h"
#include "shell/OutsideLinks.h"
#include "shell/ShellApplication.h"

#include <glib-unix.h>
#include <sys/stat.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace quoravel::shell {

namespace ui = platform::ui;

namespace {

// What a signal that asks the program to end does now: nothing once the
// program has closed. GLib's handlers for those signals, once set, stay for
// the rest of the process, so a signal that comes while the program ends
// its web engine's processes, say, is taken and dropped rather than ending
// it half-way by the signal's default action.
std::function<void()>& closeSignalAction() {
    static std::function<void()> action;
    return action;
}

gboolean onCloseSignal(gpointer) {
    if (auto& action = closeSignalAction())
        action();
    return G_SOURCE_CONTINUE;
}

// The web engine lets its processes go only when it notices the program has
// gone, and their sandboxes may stay on after it, each leaving a folder
// behind: they end here, with the program, however it was asked to end, and
// the folders of those that ended go. An application opened for the
// listener runs on.
void endWebEngine() {
    if (auto left = platform::ChildProcesses::endWebEngineProcesses(std::chrono::seconds(2)); left > 0)
        std::cerr << "quoravel: " << left << " of the web engine's processes could not be ended\n";
    platform::ChildProcesses::removeSandboxFolders(g_get_user_runtime_dir());
}

// A program started to ignore SIGHUP (`nohup`) was asked to outlive the
// terminal it started in; GLib's handler would take that back.
bool hangupIgnoredAtStart() {
    struct sigaction current {};
    return ::sigaction(SIGHUP, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

// The close without the display takes at most 3 s for its flushes and 2 s
// twice for the web engine's processes: past this, a step of it is stuck,
// and the process ends with the stores as far as they were written.
constexpr std::chrono::seconds displayLostCloseLimit{10};

// Written with one write(2), where the stream writes each piece on its own:
// others write to the same place at that moment (GDK's debug line on the
// lost connection, the web engine's processes losing theirs), and a line
// of theirs once landed inside this one.
void sayDisplayLost(const std::string& name) {
    const std::string line =
        "quoravel: the display " + name + " was lost (its X server ended or cut the connection); closing\n";
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t written = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written == 0 || errno != EINTR)
            return;
    }
}

} // namespace

int runShell(int argc, char** argv, ShellConfiguration configuration) {
    // Everything the program writes is the listener's alone, the web
    // engine's cache, cookies and HSTS list included (made by its own
    // processes, which inherit this).
    ::umask(077);
    // The desktop puts the window with the program's launcher by these names.
    const auto identity = ui::gtk::DesktopIdentity::fromBundle();
    identity.nameProcess();
    // Ctrl+C in the terminal, a SIGTERM from the session and a SIGHUP as the
    // terminal closes end the program as closing the window does, unless it
    // was started to ignore SIGHUP: that one stays ignored. One that comes
    // while the program starts is held until it runs, and it then closes;
    // one after it has closed changes nothing (`closeSignalAction`). Set up
    // before the program takes its name on the bus: once others can see it
    // running, a signal closes it.
    bool closeAsked = false;
    closeSignalAction() = [&closeAsked] { closeAsked = true; };
    struct SignalsLeft {
        ~SignalsLeft() { closeSignalAction() = nullptr; }
    } signalsLeft;
    std::vector<int> signalsThatClose{SIGINT, SIGTERM};
    if (!hangupIgnoredAtStart())
        signalsThatClose.push_back(SIGHUP);
    std::vector<guint> closeSignals;
    for (int signal : signalsThatClose)
        closeSignals.push_back(g_unix_signal_add(signal, onCloseSignal, nullptr));
    // One program per user: a later start hands its link to the running one
    // and leaves, rather than running a second program on the same data.
    // That needs only the session bus, so it comes before the display: a
    // later start from a terminal without one still reaches the program.
    std::optional<std::string> launchLink = argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt;
    ui::gtk::SingleInstance instance(identity.applicationId);
    switch (instance.role()) {
    case ui::gtk::SingleInstance::Role::Remote: {
        // It only hands its link over: a signal ends it at once, as ever.
        for (guint source : closeSignals)
            g_source_remove(source);
        auto answer = instance.handOver(launchLink);
        if (!answer) {
            if (answer.error().code == ui::gtk::SingleInstance::NotText)
                std::cerr << "quoravel: the link was refused: it is not text (UTF-8)\n";
            else if (answer.error().code == ui::gtk::SingleInstance::NotAnswering)
                std::cerr << "quoravel: " << answer.error().description << '\n';
            else
                std::cerr << "quoravel: the running program could not be reached: " << answer.error().description
                          << '\n';
            return 1;
        }
        std::cerr << "quoravel: already running; " << answer->text << '\n';
        return answer->done ? 0 : 1;
    }
    case ui::gtk::SingleInstance::Role::Standalone:
    case ui::gtk::SingleInstance::Role::Primary:
        break;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::cerr << "quoravel: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
        return 1;
    }
    if (!gtk_init_check()) {
        std::cerr << "quoravel: the display could not be opened\n";
        return 1;
    }
    // The display may go away under the program (its X server ends, a remote
    // display drops, another client kills the connection): said, and until
    // the program runs it simply ends (status 1); once it runs, it closes
    // as when asked, without the display (below), within a limit.
    std::function<void(const std::string&)> displayLost = sayDisplayLost;
    ui::gtk::X11DisplayLoss displayLoss(
        gdk_display_get_default(), [&displayLost](const std::string& name) { displayLost(name); },
        displayLostCloseLimit);

    if (instance.role() == ui::gtk::SingleInstance::Role::Standalone)
        std::cerr << "quoravel: " << instance.problem()
                  << ": this program runs on its own, and a later start with a link starts another one\n";
    if (launchLink && !g_utf8_validate(launchLink->data(), static_cast<gssize>(launchLink->size()), nullptr)) {
        std::cerr << "quoravel: the link was refused: it is not text (UTF-8); starting without it\n";
        launchLink.reset();
    } else if (auto why = launchLink ? OutsideLinks::refusal(*launchLink) : std::nullopt) {
        std::cerr << "quoravel: the link was refused: " << *why << "; starting without it\n";
        launchLink.reset();
    }

    // A local deployment's web pages come from a loopback server whose
    // certificate the web engine accepts for those loopback hosts only.
    // Given as the bytes read with the deployment: the file is not read again.
    if (auto deployment = Deployment::fromEnvironment(); deployment && *deployment) {
        if (const auto& certificate = (*deployment)->loopbackServerCertificate()) {
            for (const auto& loopbackHost : (*deployment)->loopbackHosts())
                if (auto trusted = platform::web::WebKitWebViewEngine::trustLoopbackCertificate(
                        {loopbackHost, *certificate, (*deployment)->loopbackServerCertificatePem()});
                    !trusted)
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
    application.launch(std::move(launchLink));

    if (!identity.giveWindowsTheIcon(gdk_display_get_default()))
        std::cerr << "quoravel: the window has no icon: " << identity.applicationId << ".svg is not in "
                  << identity.iconFolder.string() << '\n';
    ui::gtk::WindowHost::Options windowOptions;
    windowOptions.title = identity.name;
    auto made = ui::gtk::WindowHost::create(application.window(), windowOptions, glib);
    if (!made) {
        std::cerr << "quoravel: " << made.error().text() << '\n';
        return 1;
    }
    *host = std::move(*made);
    auto& shared = ui::Application::shared();
    std::unique_ptr<ui::gtk::DesktopLifecycle> lifecycle;
    // The first web page opened need not wait for a web process to start;
    // made once the start-up's own work is done.
    auto prewarm = loop.scheduleTimer(std::chrono::seconds(2), platform::Repeats::No, [] {
        if (auto web = QuoravelURL("/", QuoravelURL::Endpoint::web).nsurl())
            platform::web::WebKitWebViewEngine::prewarm(web->absoluteString());
    });
    // Start-up timing: leave once the first frame is on screen.
    std::optional<platform::TimerHandle> firstFrame;
    // Set once the program begins to close: when its flushes give up.
    std::optional<platform::TimePoint> leavingDeadline;
    std::optional<platform::TimerHandle> leaving;
    // The app leaves as a phone's does: through the background, then
    // terminated, each state once; the closing window says no more. The
    // termination's flushes (the usage log's and the last listen's) get a
    // moment to reach the service; a batch cut off in flight is sent again
    // at the next start.
    auto beginLeaving = [&] {
        prewarm.invalidate();
        firstFrame.reset();
        lifecycle.reset();
        shared.setState(ui::ApplicationState::Background);
        shared.terminate();
        leavingDeadline = loop.now() + std::chrono::seconds(3);
    };
    auto flushed = [&] { return application.eventLogUploadsInFlight() == 0 || loop.now() >= *leavingDeadline; };
    std::function<void()> endProgram = [&] {
        // Asked again while leaving: leave now.
        if (leaving) {
            loop.quit();
            return;
        }
        beginLeaving();
        leaving.emplace(loop.scheduleTimer(std::chrono::milliseconds(10), platform::Repeats::Yes, [&] {
            if (flushed())
                loop.quit();
        }));
    };
    (*host)->setCloseHandler(endProgram);
    closeSignalAction() = endProgram;
    if (closeAsked)
        loop.post(endProgram);
    // Without its display the program closes all the same, on its own loop:
    // the loss is most often found inside GDK, which must never be returned
    // to, so the close runs there and then (the one nested run of the loop),
    // GLib's sources, GTK's among them, left still; found by another thread,
    // it comes to the main loop as a task. The flushes get their moment, the
    // stores are written as they go, the web engine's processes end, and the
    // process ends with status 1 at once: the teardown after the loop would
    // reach for the display. Should a step of it never end, the watch's
    // limit ends the process.
    displayLost = [&](const std::string& name) {
        sayDisplayLost(name);
        loop.setDriver({});
        if (!leavingDeadline)
            beginLeaving();
        leaving.reset();
        loop.runUntil(flushed, std::chrono::seconds(3));
        endWebEngine();
        std::fflush(stdout);
        _exit(1);
    };
    (*host)->present();
    // A later start's link is opened as the desktop opens one in a running
    // app, and checked as a launch link is; without one it only raises us.
    // The later start is told what became of it.
    using Answer = ui::gtk::SingleInstance::Answer;
    instance.onOpen = [&](const std::string& link) -> Answer {
        if (leaving)
            return {false, "it is closing, so the link was not opened; start again once it has gone"};
        (*host)->present();
        auto opened = application.delegate()->openUrl(link);
        switch (opened.link) {
        case AppDelegate::LinkFate::Handed:
            return {true, "the link was opened there"};
        case AppDelegate::LinkFate::NotAServiceLink:
            return {false, "the link was not opened: it does not lead to the service"};
        case AppDelegate::LinkFate::NoPage:
            return {false, "the link was not opened: log in first, then open it again"};
        case AppDelegate::LinkFate::NotALink:
            return {false, "the link was not opened: " + opened.why};
        }
        return {false, "the link was not opened"};
    };
    instance.onActivate = [&]() -> Answer {
        if (leaving)
            return {false, "it is closing; start again once it has gone"};
        (*host)->present();
        return {true, "its window was brought forward"};
    };
    // From here the window's focus and showing decide active, inactive and
    // background, and the system's memory monitor the memory warnings.
    lifecycle = std::make_unique<ui::gtk::DesktopLifecycle>((*host)->gtkWindow(), shared);
    (*host)->setNeedsDisplay();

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
    // Closed: a signal now changes nothing, and a display lost from here on
    // only ends the web engine's processes before the process ends.
    closeSignalAction() = nullptr;
    displayLost = [](const std::string& name) {
        sayDisplayLost(name);
        endWebEngine();
        std::fflush(stdout);
    };
    firstFrame.reset();
    leaving.reset();
    lifecycle.reset();
    host->reset();
    // The shared application keeps the window, and through it every page,
    // until the process's exit handlers run, after this loop and the
    // statics the pages reach into are gone: the pages go here, while all
    // they call on still exists.
    ui::Application::resetShared();
    instance.onOpen = nullptr;
    instance.onActivate = nullptr;
    endWebEngine();
    return 0;
}

} // namespace quoravel::shell
