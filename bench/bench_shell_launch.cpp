// The application's launch inside a process that is already up, to its
// first frame: the container built by the eight assemblies, the start-up
// wiring, the key window with the root container (the login screen: nothing
// is stored) and the window host's first drawn frame, next to the anchor
// measured in the same run: an empty window in the same host to its first
// frame. Both run in this process after GTK and a first window are up, with
// a scripted media player and no session bus or network monitor, so this is
// not the program's start (loading its libraries, the engines, the service's
// replies): bench_idle's BM_SpawnToFirstFrame measures that, from the spawn
// of the real program. "launch_ms" and "empty_window_ms" are the two times,
// "ratio" the launch's over the empty window's. Needs a display; without one
// it says so and skips.
#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/ui/Color.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "shell/ShellApplication.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace quoravel;
using namespace quoravel::platform;
using Clock = std::chrono::steady_clock;

// Shows `window` in a new host and waits for its first frame; seconds
// taken, or a negative value when no frame came.
double untilFirstFrame(RunLoop& loop, ui::gtk::GLibRunLoopBridge& glib, const std::shared_ptr<ui::Window>& window,
                       Clock::time_point start) {
    auto host = ui::gtk::WindowHost::create(window, {}, glib);
    if (!host)
        return -1;
    (*host)->present();
    (*host)->setNeedsDisplay();
    bool drawn = loop.runUntil([&] { return (*host)->framesDrawn() > 0; }, std::chrono::seconds(10));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    host->reset();
    return drawn ? seconds : -1;
}

void BM_ShellLaunchToFirstFrame(benchmark::State& state) {
    if (!std::getenv("DISPLAY") || !gtk_init_check()) {
        state.SkipWithError("needs a display (DISPLAY unset or unusable); skipped");
        return;
    }
    // The shell ends the process when its configuration is missing, which
    // would leave the temporary home behind.
    if (!std::filesystem::exists(Paths::resourcesDirectory() / "quoravel.plist")) {
        state.SkipWithError("the program's resources were not found (QUORAVEL_RESOURCES); skipped");
        return;
    }
    quoravel::bench::TempFolder home("startup");
    setenv("QUORAVEL_HOME", home.path.c_str(), 1);
    RunLoop loop;
    MainRunLoopScope scope(loop);
    ui::gtk::GLibRunLoopBridge glib(loop);

    // Untimed: the process's first window, which pays for what every later
    // one finds made (the display's connection, its renderer, fonts);
    // without it the first empty window counted that alone.
    {
        auto first = ui::Window::create({0, 0, 375, 667});
        first->makeKeyAndVisible();
        const bool drawn = untilFirstFrame(loop, glib, first, Clock::now()) >= 0;
        first.reset();
        ui::Application::resetShared();
        if (!drawn) {
            state.SkipWithError("no frame was drawn within 10 s");
            return;
        }
    }
    double application = 0, anchor = 0;
    int n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto empty = ui::Window::create({0, 0, 375, 667});
        empty->setBackgroundColor(ui::Color::black(1.0));
        empty->makeKeyAndVisible();
        double emptySeconds = untilFirstFrame(loop, glib, empty, t0);
        empty.reset();
        ui::Application::resetShared();

        shell::ShellConfiguration configuration;
        configuration.makeMediaPlayer = [] { return std::make_shared<ScriptedMediaPlayer>(); };
        configuration.externalReporting = shell::ShellConfiguration::ExternalReporting::Skip;
        configuration.usageLog =
            std::make_shared<AppLogger>(AppLogger::kFlushIntervalSeconds, std::make_shared<PreferencesPersister>(), nullptr);
        auto t1 = Clock::now();
        double appSeconds;
        {
            shell::ShellApplication app(std::move(configuration));
            app.launch();
            appSeconds = untilFirstFrame(loop, glib, app.window(), t1);
        }
        ui::Application::resetShared();
        if (emptySeconds < 0 || appSeconds < 0) {
            state.SkipWithError("no frame was drawn within 10 s");
            return;
        }
        anchor += emptySeconds;
        application += appSeconds;
        ++n;
        state.SetIterationTime(appSeconds);
    }
    state.counters["launch_ms"] = application * 1000 / n;
    state.counters["empty_window_ms"] = anchor * 1000 / n;
    state.counters["ratio"] = anchor > 0 ? application / anchor : 0;
}
BENCHMARK(BM_ShellLaunchToFirstFrame)
    ->Iterations(quoravel::bench::smoke() ? 1 : 10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
