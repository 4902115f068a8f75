// What a page's render costs the main loop once its views stand.
//
// BM_RerenderOneRowChangedVsUnchanged: a root view showing a 2,000-row list
// is given the same tree again (the anchor) and the tree with one row's text
// changed; the ratio of the two says whether a change costs what changed or
// what exists. The first render, made whole in one go, is reported beside.
//
// BM_MainLoopLongestCallDuringRenderStorm: a page re-renders its 2,000 rows,
// one row changed each time, every 4 ms; the longest single turn of the main
// loop meanwhile (its first render included) against a first render of the
// same tree made whole in one go (what every render cost when each was built
// from scratch). Beside it, the longest turn until the first render was
// placed whole and the longest after, and the processor time the main
// thread spent in its longest turn and at most in any turn (on a busy
// machine a turn's length is also the time others had the processor). A storm that does not end within
// two minutes, or a page that fails (a tree past the runtime's element
// limit), is reported as an error, not as a figure.

#include "BenchSupport.h"

#include "platform/foundation/RunLoop.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptRootView.h"
#include "platform/script/ScriptRuntime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <time.h>

using namespace quoravel::platform;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int rowCount = 2000;
// A row is three elements (View, Text, text), under two.
constexpr std::size_t elementsOf(int rows) { return 3 * static_cast<std::size_t>(rows) + 2; }
static_assert(elementsOf(rowCount) <= ScriptRuntime::maximumElements, "the page would be refused");

const char* const bundle = R"JS(
const h = Quoravel.createElement;
function tree(rows, changed, version) {
    const list = [];
    for (let i = 0; i < rows; ++i)
        list.push(h('View', { style: { height: 20, flexDirection: 'row' } },
                    h('Text', null, 'Row ' + i + (i === changed ? ' version ' + version : ''))));
    return h('View', { style: { flex: 1 } }, h.apply(null, ['List', { style: { flex: 1 } }].concat(list)));
}
Quoravel.registerComponent('Empty', function () {});
Quoravel.registerComponent('Storm', function (props, root) {
    let version = 0;
    root.render(tree(props.rows, -1, 0));
    const timer = setInterval(function () {
        version += 1;
        root.render(tree(props.rows, version % props.rows, version));
        if (version >= props.renders) {
            clearInterval(timer);
            NativeModules.Storm.done();
        }
    }, 4);
});
)JS";

json row(int i, const std::string& suffix) {
    return {{"type", "View"},
            {"props", {{"style", {{"height", 20}, {"flexDirection", "row"}}}}},
            {"children", json::array({{{"type", "Text"},
                                        {"props", json::object()},
                                        {"children", json::array({{{"type", "#text"},
                                                                   {"props", {{"text", "Row " + std::to_string(i) + suffix}}},
                                                                   {"children", json::array()}}})}}})}};
}

json tree(int changed, int version) {
    json rows = json::array();
    for (int i = 0; i < rowCount; ++i)
        rows.push_back(row(i, i == changed ? " version " + std::to_string(version) : ""));
    return {{"type", "View"},
            {"props", {{"style", {{"flex", 1}}}}},
            {"children", json::array({{{"type", "List"}, {"props", {{"style", {{"flex", 1}}}}}, {"children", rows}}})}};
}

std::shared_ptr<ScriptRuntime> makeRuntime(std::atomic<bool>* stormDone = nullptr) {
    ScriptRuntimeConfiguration configuration;
    configuration.bundleSource = bundle;
    configuration.logSink = [](ScriptLogLevel, const std::string&) {};
    auto module = std::make_shared<NativeModule>("Storm");
    module->addMethod("done", {}, [stormDone](const json&, ScriptCallback) {
        if (stormDone)
            *stormDone = true;
    });
    configuration.modules.push_back(module);
    return ScriptRuntime::create(std::move(configuration));
}

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Processor time of the calling thread.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A first render of the whole tree, made in one go.
double wholeFirstRender(const std::shared_ptr<ScriptRuntime>& runtime, const json& first) {
    ScriptRootViewOptions whole;
    whole.buildSlice = std::chrono::hours(1);
    auto view = ScriptRootView::create(runtime, "Empty", json::object(), whole);
    view->setFrame({0, 0, 375, 667});
    auto start = Steady::now();
    view->scriptDidRender(first);
    return millisecondsSince(start);
}

void BM_RerenderOneRowChangedVsUnchanged(benchmark::State& state) {
    RunLoop loop;
    MainRunLoopScope scope(loop);
    auto runtime = makeRuntime();
    const int rounds = quoravel::bench::smoke() ? 2 : 30;
    const json first = tree(-1, 0);
    std::vector<json> changed;
    for (int i = 0; i < rounds; ++i)
        changed.push_back(tree(i * 37 % rowCount, i + 1));

    double full = 0, unchanged = 0, oneChanged = 0;
    for (auto _ : state) {
        full = wholeFirstRender(runtime, first);
        ScriptRootViewOptions whole;
        whole.buildSlice = std::chrono::hours(1);
        auto view = ScriptRootView::create(runtime, "Empty", json::object(), whole);
        view->setFrame({0, 0, 375, 667});
        view->scriptDidRender(first);
        std::vector<double> same, one;
        auto begin = Steady::now();
        for (int i = 0; i < rounds; ++i) {
            auto start = Steady::now();
            view->scriptDidRender(changed[i]);
            one.push_back(millisecondsSince(start));
            start = Steady::now();
            view->scriptDidRender(changed[i]);
            same.push_back(millisecondsSince(start));
        }
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - begin).count());
        std::sort(same.begin(), same.end());
        std::sort(one.begin(), one.end());
        unchanged = same[same.size() / 2];
        oneChanged = one[one.size() / 2];
    }
    state.counters["first_render_ms"] = full;
    state.counters["unchanged_ms"] = unchanged;
    state.counters["one_row_changed_ms"] = oneChanged;
    state.counters["changed_to_unchanged"] = oneChanged / std::max(1e-6, unchanged);
    state.counters["changed_to_first_render"] = oneChanged / std::max(1e-6, full);
}

void BM_MainLoopLongestCallDuringRenderStorm(benchmark::State& state) {
    RunLoop loop;
    MainRunLoopScope scope(loop);
    std::atomic<bool> done{false};
    auto runtime = makeRuntime(&done);
    const int renders = quoravel::bench::smoke() ? 10 : 250;

    double longest = 0, anchor = 0, firstLongest = 0, steadyLongest = 0, longestProcessor = 0, mostProcessor = 0;
    for (auto _ : state) {
        anchor = wholeFirstRender(runtime, tree(-1, 0));
        done = false;
        auto view = ScriptRootView::create(runtime, "Storm", {{"rows", rowCount}, {"renders", renders}});
        view->setFrame({0, 0, 375, 667});
        auto begin = Steady::now();
        longest = firstLongest = steadyLongest = longestProcessor = mostProcessor = 0;
        bool timedOut = false;
        while ((!done || view->isBuilding()) && !view->isShowingError()) {
            bool shown = view->hasContent();
            auto start = Steady::now();
            double processor = threadMilliseconds();
            std::size_t ran = loop.runOnce();
            if (ran > 0) {
                double took = millisecondsSince(start);
                processor = threadMilliseconds() - processor;
                if (took > longest) {
                    longest = took;
                    longestProcessor = processor;
                }
                mostProcessor = std::max(mostProcessor, processor);
                double& part = shown ? steadyLongest : firstLongest;
                part = std::max(part, took);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (millisecondsSince(begin) > 120000) {
                timedOut = true;
                break;
            }
        }
        if (view->isShowingError() || timedOut || !view->hasContent()) {
            std::string why = "the storm did not end in time";
            if (view->isShowingError())
                why = "the page failed: " + (runtime->lastError() ? runtime->lastError()->message : std::string("?"));
            state.SkipWithError(why.c_str());
            break;
        }
        // The last render, once its frame came.
        loop.runUntil([] { return false; }, std::chrono::milliseconds(40));
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - begin).count());
    }
    state.counters["longest_call_ms"] = longest;
    state.counters["longest_call_processor_ms"] = longestProcessor;
    state.counters["first_render_longest_call_ms"] = firstLongest;
    state.counters["steady_longest_call_ms"] = steadyLongest;
    state.counters["most_processor_in_a_call_ms"] = mostProcessor;
    state.counters["whole_first_render_ms"] = anchor;
    state.counters["longest_to_whole_render"] = longest / std::max(1e-6, anchor);
    state.counters["steady_longest_to_whole_render"] = steadyLongest / std::max(1e-6, anchor);
}

} // namespace

BENCHMARK(BM_RerenderOneRowChangedVsUnchanged)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainLoopLongestCallDuringRenderStorm)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
