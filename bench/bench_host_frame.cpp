// A busy screen (200 views: rounded clipped cards with a title each) drawn
// by the window host into its GTK window, through the window's own renderer
// (the drawing area's Cairo draw, the snapshot and the GSK render to the
// window's kind of texture), next to the headless render of the same tree
// in the same run. "frame_ms" is one windowed frame, "headless_ms" the
// headless one, "ratio" their quotient (the host's overhead) and
// "budget_share" the windowed frame over the 60 Hz budget of 16.7 ms.
// Needs a display; without one it says so and skips.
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

void BM_HostFrameVsHeadlessRender(benchmark::State& state) {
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
    loop.runUntil([&] { return (*host)->framesDrawn() > 0; }, std::chrono::seconds(10));
    GtkWidget* content = gtk_window_get_child((*host)->gtkWindow());
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE((*host)->gtkWindow()));
    GdkPaintable* paintable = gtk_widget_paintable_new(content);
    const double scale = gtk_widget_get_scale_factor(content);
    const int frames = quoravel::bench::smoke() ? 2 : 60;
    double windowed = 0, headless = 0;
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            auto t0 = Clock::now();
            (*host)->setNeedsDisplay();
            GtkSnapshot* snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(paintable, snapshot, 375, 667);
            GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
            GdkTexture* texture = node ? gsk_renderer_render_texture(renderer, node, nullptr) : nullptr;
            auto t1 = Clock::now();
            auto image = render::Renderer::render(*root, scale);
            auto t2 = Clock::now();
            benchmark::DoNotOptimize(image);
            if (texture)
                g_object_unref(texture);
            if (node)
                gsk_render_node_unref(node);
            windowed += std::chrono::duration<double>(t1 - t0).count();
            headless += std::chrono::duration<double>(t2 - t1).count();
            ++n;
        }
        state.SetIterationTime(windowed / n);
    }
    g_object_unref(paintable);
    state.counters["views"] = 200;
    state.counters["frame_ms"] = windowed * 1000 / n;
    state.counters["headless_ms"] = headless * 1000 / n;
    state.counters["ratio"] = headless > 0 ? windowed / headless : 0;
    state.counters["budget_share"] = windowed * 1000 / n / (1000.0 / 60);
    host->reset();
}
BENCHMARK(BM_HostFrameVsHeadlessRender)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
