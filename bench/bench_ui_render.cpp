// A full draw of a phone screen (375 × 667 points at scale 2) holding 200
// views — rows of a rounded, clipped card with artwork, a title and a
// subtitle — against a bare Cairo fill of the same surface, in the same run.
// "frame_ms" is the time of one full draw, "ratio" frame over fill; a frame
// must stay well under the 16 ms budget.
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/render/Renderer.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quoravel::platform::ui;
using Clock = std::chrono::steady_clock;

// Builds an opaque gradient, four bytes per pixel in row order: pixel x 3, y 1 starts at byte (200
// + 3) * 4 = 812. Both coordinates stay below 200, so they fit a byte unscaled.
std::shared_ptr<const Image> artwork() {
    std::vector<std::uint8_t> px(200 * 200 * 4);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            auto* p = &px[static_cast<std::size_t>(y * 200 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 160;
            p[3] = 255;
        }
    return Image::fromBitmap(*quoravel::platform::Image::fromRgba(200, 200, std::move(px)), 2);
}

// 50 rows of 4 views each: 200 views under the window.
std::shared_ptr<Window> makeScreen() {
    auto window = Window::create(Screen::main().bounds);
    window->setBackgroundColor(Color::white());
    // Made once and handed to all 50 image views, so the rows draw from the same pixels.
    auto picture = artwork();
    for (int row = 0; row < 50; ++row) {
        // A step of 13.2 leaves 1.2 points between cards 12 high. The last row starts at 4 + 49 *
        // 13.2 = 650.8 and ends at 662.8, so all 50 fit in a height of 667.
        double y = 4 + row * 13.2;
        auto card = View::create({8, y, 359, 12});
        card->setBackgroundColor(Color(0.96, 0.96, 0.97));
        card->layer().setCornerRadius(4);
        card->setClipsToBounds(true);
        auto art = ImageView::create(picture);
        art->setFrame({0, 0, 12, 12});
        art->setContentMode(ContentMode::ScaleAspectFill);
        auto title = Label::create({16, 0, 200, 12});
        title->setFont(*Font::named("OpenSans-Semibold", 9));
        // The row number gives each title its own text, so no two rows show the same string.
        title->setText("Setwave number " + std::to_string(row) + " with a long title that truncates");
        auto subtitle = Label::create({220, 0, 130, 12});
        subtitle->setFont(*Font::named("OpenSans", 8));
        subtitle->setTextColor(Color(0.39, 0.48, 0.56));
        subtitle->setTextAlignment(TextAlignment::Right);
        subtitle->setText("Artist " + std::to_string(row));
        card->addSubview(art);
        card->addSubview(title);
        card->addSubview(subtitle);
        window->addSubview(card);
    }
    return window;
}

void BM_RenderScreenVsBareFill(benchmark::State& state) {
    // Must come before makeScreen: the window takes its bounds from this shared screen, and the
    // surface below its size and scale.
    Screen::main() = Screen{};
    auto window = makeScreen();
    // Laid out here, ahead of the timed loops.
    window->layoutIfNeeded();
    const double scale = Screen::main().scale;
    const int w = static_cast<int>(Screen::main().bounds.width() * scale);
    const int h = static_cast<int>(Screen::main().bounds.height() * scale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    // Views draw in points; this maps them onto the surface's pixels.
    cairo_scale(cr, scale, scale);
    // One untimed frame, so text layouts and fonts are warm on both sides.
    render::Renderer::renderInContext(*window, cr);

    const int frames = quoravel::bench::smoke() ? 2 : 60;
    double frameTotal = 0, fillTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
        }
        // Flushed inside the timed span, here and after the frames, so drawing still pending
        // counts for the side that caused it.
        cairo_surface_flush(surface);
        double fill = std::chrono::duration<double>(Clock::now() - start).count() / frames;

        start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            // The save and restore keep the clear operator to this one paint; left set, it would
            // make the renderer's drawing erase instead of paint. The clearing counts towards the
            // frame's time.
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_restore(cr);
            render::Renderer::renderInContext(*window, cr);
        }
        cairo_surface_flush(surface);
        double frame = std::chrono::duration<double>(Clock::now() - start).count() / frames;
        frameTotal += frame;
        fillTotal += fill;
        // Only the frame's time is reported as the iteration's; the fill shows up in the counters
        // alone.
        state.SetIterationTime(frame);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // Each total sums one per-frame average per iteration: three averages of 0.005 s make 0.015,
    // and 0.015 * 1000 / 3 gives 5 ms.
    const double n = static_cast<double>(state.iterations());
    // 50 cards with three children each, written by hand: keep it in step with makeScreen.
    state.counters["views"] = 200;
    state.counters["frame_ms"] = frameTotal * 1000 / n;
    state.counters["fill_ms"] = fillTotal * 1000 / n;
    state.counters["ratio"] = fillTotal > 0 ? frameTotal / fillTotal : 0;
}
BENCHMARK(BM_RenderScreenVsBareFill)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
