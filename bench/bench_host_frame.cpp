// A busy screen (200 views: rounded clipped cards with a title each) drawn
// by the window host into its GTK window at scale 2 (a HiDPI screen; GDK_SCALE
// decides when set), next to the headless render of the same tree at the same
// scale in the same run. Each frame every card changes colour, so the host
// redraws the whole window: the loop turns until the host has drawn it
// (our drawing, GTK's snapshot, its render and what it sends the X server).
// Both are main-thread processor time: "frame_ms" one windowed frame,
// "headless_ms" one headless render, "ratio" their quotient (the host's
// overhead) and "budget_share" the windowed frame over the 60 Hz budget of
// 16.7 ms. Needs a display; without one it says so and skips.
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Color.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "platform/ui/render/Renderer.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace quoravel::platform;
using namespace quoravel::platform::ui;
using Clock = std::chrono::steady_clock;

std::shared_ptr<Window> makeScreen() {
    auto window = Window::create({0, 0, 375, 667});
    window->setBackgroundColor(Color::white());
    for (int row = 0; row < 100; ++row) {
        auto card = View::create({8, 4 + row * 6.6, 359, 6});
        card->setBackgroundColor(Color(0.95, 0.95, 0.97));
        card->layer().setCornerRadius(3);
        card->setClipsToBounds(true);
        auto title = Label::create({6, 0, 300, 6});
        title->setText("Setwave " + std::to_string(row) + ": a long title that wraps");
        card->addSubview(title);
        window->addSubview(card);
    }
    return window;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_HostFrameVsHeadlessRender(benchmark::State& state) {
    setenv("GDK_SCALE", "2", 0);
    if (!std::getenv("DISPLAY") || !gtk_init_check()) {
        state.SkipWithError("needs a display (DISPLAY unset or unusable); skipped");
        return;
    }
    RunLoop loop;
    MainRunLoopScope scope(loop);
    gtk::GLibRunLoopBridge glib(loop);
    auto root = makeScreen();
    root->makeKeyAndVisible();
    auto host = gtk::WindowHost::create(root, {}, glib);
    if (!host) {
        state.SkipWithError(host.error().text().c_str());
        return;
    }
    (*host)->present();
    if (!loop.runUntil([&] { return (*host)->framesDrawn() > 0; }, std::chrono::seconds(10))) {
        state.SkipWithError("the host drew no first frame");
        return;
    }
    const double scale = gtk_widget_get_scale_factor(gtk_window_get_child((*host)->gtkWindow()));
    // A display too small for the window at this scale shrinks it (and the
    // headless render with it, which follows the window's size), so the
    // figures would be of a smaller screen than the one named.
    const Size shown = root->bounds().size;
    if (shown.width != 375 || shown.height != 667) {
        const std::string why = "the window is " + std::to_string(int(shown.width)) + "x" +
                                std::to_string(int(shown.height)) + " points, not the 375x667 asked: run it on a display of at least " +
                                std::to_string(int(375 * scale)) + "x" + std::to_string(int(667 * scale)) + " pixels";
        state.SkipWithError(why.c_str());
        host->reset();
        return;
    }
    const int frames = quoravel::bench::smoke() ? 2 : 60;
    double windowed = 0, headless = 0;
    int n = 0;
    bool shade = false;
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            shade = !shade;
            const double t0 = threadSeconds();
            for (auto& card : root->subviews())
                card->setBackgroundColor(shade ? Color(0.93, 0.94, 0.97) : Color(0.95, 0.95, 0.97));
            const std::size_t before = (*host)->framesDrawn();
            if (!loop.runUntil([&] { return (*host)->framesDrawn() > before; }, std::chrono::seconds(10))) {
                state.SkipWithError("the host drew no frame within 10 s");
                host->reset();
                return;
            }
            const double t1 = threadSeconds();
            auto image = render::Renderer::render(*root, scale);
            const double t2 = threadSeconds();
            benchmark::DoNotOptimize(image);
            windowed += t1 - t0;
            headless += t2 - t1;
            ++n;
        }
        state.SetIterationTime(windowed / n);
    }
    state.counters["views"] = 200;
    state.counters["scale"] = scale;
    state.counters["frame_ms"] = windowed * 1000 / n;
    state.counters["headless_ms"] = headless * 1000 / n;
    state.counters["ratio"] = headless > 0 ? windowed / headless : 0;
    state.counters["budget_share"] = windowed * 1000 / n / (1000.0 / 60);
    host->reset();
}
BENCHMARK(BM_HostFrameVsHeadlessRender)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
