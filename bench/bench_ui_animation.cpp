// One frame of the view toolkit with 500 running animations (block
// animations of position, alpha and transform, and keyed layer rotations,
// each on its own view), against the same work done by hand in the same run:
// a timer that, every frame, sets each view's value on the same curve and
// reads what every layer shows. A frame moves the virtual clock by 1/60 s
// and, as the window host does, reads every layer's presented state.
// "us_per_animation" is a busy frame's cost spread over its animations,
// "us_per_direct_update" the same for the frame done by hand, and "ratio"
// the animated frame's time over the hand-made one's.
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/DisplayLink.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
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
    int linkFrames = 0, handFramesDone = 0;

    explicit Scene(int count) {
        for (int i = 0; i < count; ++i) {
            auto v = View::create({double(i % 40) * 20, double(i / 40) * 20, 18, 18});
            root->addSubview(v);
            views.push_back(v);
        }
        // The window host's part of a frame: read what every layer shows.
        link = DisplayLink::create([this](TimePoint) {
            ++linkFrames;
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

    // The anchor: no animation objects; a frame timer sets each view's value
    // on a curve of the same shape and reads what every layer shows.
    void updateAllByHand() {
        const Duration frame = seconds(1.0 / 60);
        handFrames = loop.scheduleTimer(frame, Repeats::Yes, [this] {
            ++handFramesDone;
            const double t = std::chrono::duration<double>(loop.now().time_since_epoch()).count();
            for (std::size_t i = 0; i < views.size(); ++i) {
                View& v = *views[i];
                switch (i % 4) {
                case 0: v.setCenter({double(i % 40) * 20 + 9 + 100 * wave(t, 1.0), v.center().y}); break;
                case 1: v.setAlpha(1 - 0.8 * wave(t, 0.7)); break;
                case 2: v.setTransform(AffineTransform::rotation(std::numbers::pi * t / 0.6)); break;
                default: {
                    const double k = 1 + 0.5 * wave(t, 0.5);
                    v.setTransform(AffineTransform::scale(k, k));
                }
                }
            }
            for (auto& v : views) {
                LayerState shown = v->layer().presentation();
                checksum += shown.position.x + shown.opacity + shown.transform.a;
            }
        });
    }

    // 0 to 1 and back over `period` seconds each way, eased.
    static double wave(double t, double period) {
        const double phase = std::fmod(t / period, 2.0);
        const double x = phase < 1 ? phase : 2 - phase;
        return x * x * (3 - 2 * x);
    }

    TimerHandle handFrames;

    // Seconds per tick over `ticks` ticks.
    double tick(int ticks) {
        const Duration frame = seconds(1.0 / 60);
        auto start = Clock::now();
        for (int i = 0; i < ticks; ++i)
            loop.advance(frame);
        return std::chrono::duration<double>(Clock::now() - start).count() / ticks;
    }
};

void BM_AnimatedFrameVsFrameByHand(benchmark::State& state) {
    const int animations = static_cast<int>(state.range(0));
    const int ticks = quoravel::bench::smoke() ? 10 : 600;
    double busyTotal = 0, handTotal = 0;
    double checksum = 0;
    for (auto _ : state) {
        double hand = 0;
        {
            Scene scene(animations);
            scene.updateAllByHand();
            scene.tick(2);
            hand = scene.tick(ticks);
            // Every frame set and read the views, by the timer alone.
            if (scene.handFramesDone != ticks + 2 || scene.linkFrames != 0) {
                state.SkipWithError("the frames by hand did not run once a frame");
                break;
            }
            checksum += scene.checksum;
        }
        double busy = 0;
        {
            Scene scene(animations);
            scene.animateAll();
            scene.tick(2);
            busy = scene.tick(ticks);
            // A frame the display link did not deliver measured nothing.
            if (scene.linkFrames != ticks + 2) {
                state.SkipWithError("the display link missed frames while everything animated");
                break;
            }
            checksum += scene.checksum;
        }
        handTotal += hand;
        busyTotal += busy;
        state.SetIterationTime(busy);
    }
    benchmark::DoNotOptimize(checksum);
    const double n = static_cast<double>(state.iterations());
    state.counters["animations"] = animations;
    state.counters["animated_frame_us"] = busyTotal * 1e6 / n;
    state.counters["frame_by_hand_us"] = handTotal * 1e6 / n;
    state.counters["us_per_animation"] = busyTotal * 1e6 / n / animations;
    state.counters["us_per_direct_update"] = handTotal * 1e6 / n / animations;
    state.counters["ratio"] = handTotal > 0 ? busyTotal / handTotal : 0;
}
BENCHMARK(BM_AnimatedFrameVsFrameByHand)->Arg(500)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
