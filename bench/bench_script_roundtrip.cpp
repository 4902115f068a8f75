// A native-module round trip through the script runtime (script call, the
// handler on the main loop, the callback back into the script) against a
// bare hop from the runtime thread to the main loop and back.

#include "BenchSupport.h"

#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptRuntime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace quoravel::platform;
using Clock_ = std::chrono::steady_clock;

namespace {

// Times two paths between the script runtime's thread and the main loop in one iteration, so that
// both see the same conditions. In each trip, go calls ping, whose handler stamps the start and
// posts to the main loop; the callback from there leads the script to call done, which records the
// time. The hops that follow make the same two thread changes without running any script. The
// benchmark's own thread drives the main loop and waits out each round before the next, which is
// why one shared start stamp is enough.
const char* const bundle = R"JS(
Quoravel.registerCallableModule('Bench', {
    go(n) { NativeModules.Echo.ping(n, function (v) { NativeModules.Echo.done(v); }); },
});
)JS";

// Takes its own copy because sorting reorders the values. The index is truncated, not
// interpolated: with 2000 values, 0.99 * 1999 = 1979.01 picks element 1979. The vector must not be
// empty, which the caller checks.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

void BM_NativeModuleRoundTripVsBareHop(benchmark::State& state) {
    RunLoop loop;
    MainRunLoopScope scope(loop);
    const int rounds = quoravel::bench::smoke() ? 20 : 2000;

    std::mutex mutex;
    std::vector<double> trips, hops;
    Clock_::time_point started;
    std::atomic<int> finished{0};

    auto module = std::make_shared<NativeModule>("Echo");
    module->addMethod("ping", {ArgumentKind::Number, ArgumentKind::Callback},
                      [&](const nlohmann::json& arguments, ScriptCallback callback) {
                          started = Clock_::now(); // runtime thread
                          // The argument is copied into the task because the handler may have
                          // returned before the loop runs it.
                          loop.post([callback, n = arguments[0]] { callback(nlohmann::json::array({n})); });
                      });
    module->addMethod("done", {ArgumentKind::Number}, [&](const nlohmann::json&, ScriptCallback) {
        double ms = std::chrono::duration<double, std::milli>(Clock_::now() - started).count();
        std::lock_guard lock(mutex);
        trips.push_back(ms);
        finished.fetch_add(1);
        loop.post([] {}); // wakes the main loop's wait
    });
    ScriptRuntimeConfiguration configuration;
    configuration.bundleSource = bundle;
    configuration.modules.push_back(module);
    auto runtime = ScriptRuntime::create(std::move(configuration));

    for (auto _ : state) {
        auto begin = Clock_::now();
        for (int i = 0; i < rounds; ++i) {
            // Must be read before the call; read later, it could already include this round's
            // increment, and the wait would run to its 10 seconds.
            int before = finished.load();
            runtime->callFunction("Bench", "go", nlohmann::json::array({i}));
            loop.runUntil([&] { return finished.load() > before; }, std::chrono::seconds(10));
        }
        for (int i = 0; i < rounds; ++i) {
            std::atomic<bool> back{false};
            runtime->postToScriptThread([&] {
                auto t0 = Clock_::now();
                // The clock starts on the script thread, as it does in ping, so the wait to get
                // onto that thread first is not counted. t0 is copied because the enclosing task's
                // locals may be gone by then.
                loop.post([&, t0] {
                    runtime->postToScriptThread([&, t0] {
                        double ms = std::chrono::duration<double, std::milli>(Clock_::now() - t0).count();
                        std::lock_guard lock(mutex);
                        hops.push_back(ms);
                        back = true;
                        loop.post([] {});
                    });
                });
            });
            loop.runUntil([&] { return back.load(); }, std::chrono::seconds(10));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock_::now() - begin).count());
    }
    std::lock_guard lock(mutex);
    if (trips.empty() || hops.empty())
        return;
    state.counters["trip_median_us"] = percentile(trips, 0.5) * 1000;
    state.counters["trip_p99_us"] = percentile(trips, 0.99) * 1000;
    state.counters["hop_median_us"] = percentile(hops, 0.5) * 1000;
    state.counters["hop_p99_us"] = percentile(hops, 0.99) * 1000;
    // The floor of 1e-9 keeps a zero hop time from dividing by zero.
    state.counters["median_ratio"] = percentile(trips, 0.5) / std::max(1e-9, percentile(hops, 0.5));
    state.counters["p99_ratio"] = percentile(trips, 0.99) / std::max(1e-9, percentile(hops, 0.99));
}

} // namespace

BENCHMARK(BM_NativeModuleRoundTripVsBareHop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
