// Start-up of a page: load and evaluate a 1 MB bundle in a new runtime and
// show its first content in a root view, against evaluating the same bytes
// in a bare JavaScriptCore context.

#include "BenchSupport.h"

#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptRootView.h"
#include "platform/script/ScriptRuntime.h"

#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <chrono>
#include <string>

using namespace quoravel::platform;
using Clock_ = std::chrono::steady_clock;

namespace {

// Compares a page's start-up with a bare evaluation of the same generated source, alternating the
// two within each run and summing their times separately. The source is padded with small numbered
// functions until it reaches the requested size, so it ends slightly above it. The Start component
// added last calls the first 20 entries of the table, so the size must leave room for at least
// that many. The page side turns the main loop until the view has content; the bare side is a
// plain synchronous call.
std::string generatedBundle(std::size_t bytes) {
    std::string source = "'use strict';\nconst table = {};\n";
    for (int i = 0; source.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        source += "function item" + n + "(props) { return { type: 'Text', props: { testID: 'item" + n +
                  "' }, children: ['Row " + n + " of a generated page, ' + (props.label || '')] }; }\ntable[" + n +
                  "] = item" + n + ";\n";
    }
    source += "Quoravel.registerComponent('Start', function (props) {\n"
              "  const children = [];\n"
              "  for (let i = 0; i < 20; i++) children.push(table[i](props));\n"
              "  return { type: 'View', props: { style: { backgroundColor: '#ffffff' } }, children: children };\n"
              "});\n";
    return source;
}

void BM_BundleStartupVsBareEvaluation(benchmark::State& state) {
    RunLoop loop;
    MainRunLoopScope scope(loop);
    const std::string source = generatedBundle(quoravel::bench::smoke() ? 64 * 1024 : 1024 * 1024);
    const int runs = quoravel::bench::smoke() ? 1 : 5;
    double pageTotal = 0, bareTotal = 0;
    for (auto _ : state) {
        for (int i = 0; i < runs; ++i) {
            auto begin = Clock_::now();
            ScriptRuntimeConfiguration configuration;
            // A copy, since later runs and the bare evaluation need the source too; its cost falls
            // inside the page's time.
            configuration.bundleSource = source;
            auto runtime = ScriptRuntime::create(std::move(configuration));
            auto view = ScriptRootView::create(runtime, "Start", {{"label", "x"}});
            view->setFrame({0, 0, 375, 667});
            if (!loop.runUntil([&] { return view->hasContent(); }, std::chrono::seconds(60))) {
                state.SkipWithError("the page never showed content");
                return;
            }
            // Stops the clock while the view and runtime are still alive, so their teardown, at
            // the end of the loop body, counts towards neither total.
            pageTotal += std::chrono::duration<double>(Clock_::now() - begin).count();

            begin = Clock_::now();
            JSCContext* context = jsc_context_new();
            JSCValue* result = jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size()));
            // Both references belong to the caller. Dropping them before the clock is read puts
            // their release in the bare time.
            g_object_unref(result);
            g_object_unref(context);
            bareTotal += std::chrono::duration<double>(Clock_::now() - begin).count();
        }
        state.SetIterationTime(pageTotal + bareTotal);
    }
    state.counters["bundle_kb"] = static_cast<double>(source.size()) / 1024;
    state.counters["page_ms"] = pageTotal * 1000 / runs;
    state.counters["bare_ms"] = bareTotal * 1000 / runs;
    state.counters["ratio"] = bareTotal > 0 ? pageTotal / bareTotal : 0;
}

} // namespace

// One iteration matters here: the totals are never reset between iterations, yet the averages
// divide by runs alone.
BENCHMARK(BM_BundleStartupVsBareEvaluation)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
