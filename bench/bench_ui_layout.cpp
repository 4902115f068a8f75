// Auto layout on view trees.
//
// BM_ChangedConstantVsFromScratch: a screen of 200 constraints (50 stacked
// rows, each held by left, right, top-to-previous and height). One row's
// height constant changes and the tree lays out again, against laying out the
// same tree with a fresh solver, in the same run. "ratio" is from-scratch
// time over incremental time (higher is better).
//
// BM_TableOf1000Constraints: 250 cells of a table-like column (1,000
// constraints) laid out from scratch; "layout_ms" per layout.
#include "platform/ui/View.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/ui/layout/LayoutEngine.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace quoravel::platform::ui;
using namespace quoravel::platform::ui::layout;
using Clock = std::chrono::steady_clock;

struct Column {
    std::shared_ptr<View> root;
    std::vector<std::shared_ptr<Constraint>> heights;
};

// rows × 4 constraints: each row spans the width, sits under the one before
// and has its own height.
Column makeColumn(int rows) {
    Column c;
    c.root = View::create({0, 0, 375, 20000});
    View* previous = nullptr;
    for (int i = 0; i < rows; ++i) {
        auto row = View::create();
        row->setTranslatesAutoresizingMaskIntoConstraints(false);
        c.root->addSubview(row);
        ConstraintBuilder(row).left().plus(8).install();
        ConstraintBuilder(row).right().minus(8).install();
        if (previous)
            ConstraintBuilder(row).top().to(*previous, Attribute::Bottom).plus(1).install();
        else
            ConstraintBuilder(row).top().install();
        c.heights.push_back(ConstraintBuilder(row).height().plus(44).install());
        previous = row.get();
    }
    return c;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_ChangedConstantVsFromScratch(benchmark::State& state) {
    Column column = makeColumn(50);
    column.root->layoutIfNeeded();
    const int passes = quoravel::bench::smoke() ? 3 : 200;
    double incremental = 0, scratch = 0;
    long n = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < passes; ++i) {
            column.heights[25]->setConstant(44 + (n * passes + i) % 2 * 10);
            column.root->layoutIfNeeded();
        }
        double inc = seconds(start);

        start = Clock::now();
        for (int i = 0; i < passes; ++i) {
            LayoutEngine::discardState(*column.root);
            column.heights[25]->setConstant(44 + (n * passes + i) % 2 * 10);
            column.root->setNeedsLayout();
            column.root->layoutIfNeeded();
        }
        double fresh = seconds(start);
        incremental += inc;
        scratch += fresh;
        ++n;
        state.SetIterationTime(inc + fresh);
    }
    state.counters["constraints"] = 200;
    state.counters["incremental_us"] = incremental * 1e6 / (n * passes);
    state.counters["scratch_us"] = scratch * 1e6 / (n * passes);
    state.counters["ratio"] = incremental > 0 ? scratch / incremental : 0;
}
BENCHMARK(BM_ChangedConstantVsFromScratch)->Iterations(quoravel::bench::smoke() ? 1 : 5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TableOf1000Constraints(benchmark::State& state) {
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        Column column = makeColumn(250);
        auto start = Clock::now();
        column.root->layoutIfNeeded();
        double t = seconds(start);
        total += t;
        ++n;
        state.SetIterationTime(t);
    }
    state.counters["constraints"] = 1000;
    state.counters["layout_ms"] = n ? total * 1000 / n : 0;
}
BENCHMARK(BM_TableOf1000Constraints)->Iterations(quoravel::bench::smoke() ? 1 : 5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
