// One display-link tick of the view toolkit with 500 running animations
// (block animations of position, alpha and transform, and keyed layer
// rotations, each on its own view), against a tick of the same tree with
// nothing animating, in the same run. A tick moves the virtual clock by one
// frame and, as the window host does, reads every layer's presented state.
// "us_per_animation" is the extra cost of a busy tick spread over its
// animations; "ratio" is busy tick time over idle tick time.
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/DisplayLink.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace quoravel::platform;
using namespace quoravel::platform::ui;
using Clock = std::chrono::steady_clock;

// A tree of `count` views under one root, with its own virtual-clock loop.
struct Scene {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    RunLoop loop{clock};
    MainRunLoopScope scope{loop};
    // A window: animations nobody could see ask for no frames.
    std::shared_ptr<Window> root = Window::create({0, 0, 1000, 1000});
    std::vector<std::shared_ptr<View>> views;
    std::shared_ptr<DisplayLink> link;
    double checksum = 0;

    explicit Scene(int count) {
        for (int i = 0; i < count; ++i) {
            auto v = View::create({double(i % 40) * 20, double(i / 40) * 20, 18, 18});
            root->addSubview(v);
            views.push_back(v);
        }
        // The window host's part of a frame: read what every layer shows.
        link = DisplayLink::create([this](TimePoint) {
            for (auto& v : views) {
                LayerState shown = v->layer().presentation();
                checksum += shown.position.x + shown.opacity + shown.transform.a;
            }
        });
    }

    void animateAll() {
        const auto forever = AnimationOptions::Repeat | AnimationOptions::Autoreverse;
        for (std::size_t i = 0; i < views.size(); ++i) {
            View& v = *views[i];
            switch (i % 4) {
            case 0:
                View::animate(1.0, 0, forever, [&] { v.setCenter({v.center().x + 100, v.center().y}); });
                break;
            case 1:
                View::animate(0.7, 0, forever | AnimationOptions::CurveLinear, [&] { v.setAlpha(0.2); });
                break;
            case 2: {
                auto turn = BasicAnimation::create("transform.rotation.z");
                turn->toValue = std::numbers::pi;
                turn->duration = 0.6;
                turn->cumulative = true;
                turn->repeatCount = 10000;
                v.layer().addAnimation(turn, "rotationAnimation");
                break;
            }
            default:
                View::animate(0.5, 0, 0.6, 0.1, forever,
                              [&] { v.setTransform(AffineTransform::scale(1.5, 1.5)); });
            }
        }
    }

    // Seconds per tick over `ticks` ticks.
    double tick(int ticks) {
        const Duration frame = seconds(1.0 / 60);
        auto start = Clock::now();
        for (int i = 0; i < ticks; ++i)
            loop.advance(frame);
        return std::chrono::duration<double>(Clock::now() - start).count() / ticks;
    }
};

void BM_AnimationTickVsIdleTick(benchmark::State& state) {
    const int animations = static_cast<int>(state.range(0));
    const int ticks = quoravel::bench::smoke() ? 10 : 600;
    double busyTotal = 0, idleTotal = 0;
    double checksum = 0;
    for (auto _ : state) {
        double idle = 0;
        {
            Scene scene(animations);
            scene.tick(2);
            idle = scene.tick(ticks);
            checksum += scene.checksum;
        }
        double busy = 0;
        {
            Scene scene(animations);
            scene.animateAll();
            scene.tick(2);
            busy = scene.tick(ticks);
            checksum += scene.checksum;
        }
        idleTotal += idle;
        busyTotal += busy;
        state.SetIterationTime(busy);
    }
    benchmark::DoNotOptimize(checksum);
    const double n = static_cast<double>(state.iterations());
    state.counters["animations"] = animations;
    state.counters["busy_tick_us"] = busyTotal * 1e6 / n;
    state.counters["idle_tick_us"] = idleTotal * 1e6 / n;
    state.counters["us_per_animation"] = (busyTotal - idleTotal) * 1e6 / n / animations;
    state.counters["ratio"] = idleTotal > 0 ? busyTotal / idleTotal : 0;
}
BENCHMARK(BM_AnimationTickVsIdleTick)->Arg(500)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
