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
//
// BM_FromScratchAgainstKiwi: the same column at 250 to 4,000 constraints,
// solved from scratch by our solver as the engine feeds it (the same
// constraints in the same order), by the engine laying out the view tree,
// and by kiwisolver (Debian's python3-kiwisolver, through kiwi_solve.py
// beside this program) in the same run. Per size: each one's fastest pass
// (the least disturbed on a busy machine, for all three alike),
// "ratio_<n>" ours over kiwisolver's and "engine_ratio_<n>" the engine's
// over kiwisolver's (lower is better), then the growth exponents (the slope
// of log time over log size). Stops the program when kiwisolver is missing,
// when the two solutions differ or when the engine's frames differ from them.
#include "platform/ui/View.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/layout/Solver.h"

#include "BenchSupport.h"
#include "devsupport/ChildProcess.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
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

// A constraint set as plain numbers, for both solvers: Σ coefficient ×
// variable + constant (relation) 0.
struct SetConstraint {
    std::vector<std::pair<int, double>> terms;
    double constant = 0;
    Relation relation = Relation::Equal;
    double priority = Strength::required;
};
struct ConstraintSet {
    int variables = 0;
    std::vector<SetConstraint> constraints;
};

// What the engine gives the solver for makeColumn(rows), in its order: the
// root's frame, then the constraints the root holds (each row's left, right
// and top), then each row's own height. Variables: left, top, width and
// height of the root, then of each row.
ConstraintSet columnSet(int rows) {
    ConstraintSet set;
    set.variables = 4 * (rows + 1);
    auto var = [](int view, int edge) { return 4 * view + edge; };
    enum { L, T, W, H };
    const double frame[4] = {0, 0, 375, 20000};
    for (int edge = 0; edge < 4; ++edge)
        set.constraints.push_back({{{var(0, edge), 1.0}}, -frame[edge]});
    for (int i = 1; i <= rows; ++i) {
        set.constraints.push_back({{{var(i, L), 1.0}, {var(0, L), -1.0}}, -8});
        set.constraints.push_back({{{var(i, L), 1.0}, {var(i, W), 1.0}, {var(0, L), -1.0}, {var(0, W), -1.0}}, 8});
        if (i == 1)
            set.constraints.push_back({{{var(i, T), 1.0}, {var(0, T), -1.0}}, 0});
        else
            set.constraints.push_back({{{var(i, T), 1.0}, {var(i - 1, T), -1.0}, {var(i - 1, H), -1.0}}, -1});
    }
    for (int i = 1; i <= rows; ++i)
        set.constraints.push_back({{{var(i, H), 1.0}}, -44});
    return set;
}

const char* relationText(Relation r) {
    return r == Relation::Equal ? "==" : (r == Relation::LessThanOrEqual ? "<=" : ">=");
}

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_ui_layout: %s\n", text.c_str());
    std::exit(1);
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

struct Solved {
    std::vector<double> seconds; // one per pass
    std::vector<double> values;  // one per variable
};

Solved solveOurs(const ConstraintSet& set, int passes) {
    Solved out;
    std::vector<Variable> vars(set.variables);
    std::vector<LinearConstraint> constraints;
    for (const auto& c : set.constraints) {
        Expression e(c.constant);
        for (auto [v, k] : c.terms)
            e = e + vars[v] * k;
        constraints.emplace_back(e, c.relation, Expression(0.0), c.priority);
    }
    for (int pass = 0; pass < passes; ++pass) {
        auto start = Clock::now();
        Solver solver;
        for (const auto& c : constraints)
            if (!solver.addConstraint(c))
                fail("our solver refused a constraint of the column");
        solver.updateVariables();
        out.seconds.push_back(seconds(start));
    }
    for (const auto& v : vars)
        out.values.push_back(v.value());
    return out;
}

Solved solveKiwi(const ConstraintSet& set, int passes) {
    quoravel::bench::TempFolder folder("kiwi");
    std::filesystem::path input = folder.path / "set.txt", output = folder.path / "solved.txt",
                          log = folder.path / "log.txt";
    {
        std::ofstream f(input);
        f.precision(17);
        f << set.variables << "\n";
        for (const auto& c : set.constraints) {
            f << relationText(c.relation) << ' ' << c.priority << ' ' << c.constant << ' ' << c.terms.size();
            for (auto [v, k] : c.terms)
                f << ' ' << v << ' ' << k;
            f << "\n";
        }
    }
    // The script sits beside this program; Debian's interpreter is the one
    // that sees Debian's kiwisolver.
    auto script = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kiwi_solve.py";
    std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    pid_t pid = quoravel::devsupport::startProgram(
        {python, script.string(), input.string(), std::to_string(passes), output.string()}, {}, log.string());
    int status = pid > 0 ? quoravel::devsupport::waitForProgram(pid) : -1;
    if (status != 0) {
        std::ifstream l(log);
        fail("kiwisolver did not solve the set (" + script.string() + ", status " + std::to_string(status) +
             "):\n" + std::string(std::istreambuf_iterator<char>(l), {}));
    }
    Solved out;
    std::ifstream f(output);
    std::string line;
    std::getline(f, line);
    std::istringstream times(line);
    for (double t; times >> t;)
        out.seconds.push_back(t);
    for (double v; f >> v;)
        out.values.push_back(v);
    if (out.seconds.size() != static_cast<std::size_t>(passes) ||
        out.values.size() != static_cast<std::size_t>(set.variables))
        fail("kiwisolver's answer is incomplete");
    return out;
}

void requireSame(const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-6 * std::max(1.0, std::fabs(b[i])))
            fail(what + " differ at variable " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " +
                 std::to_string(b[i]));
}

// The engine's frames as the set's variables (root coordinates).
std::vector<double> engineValues(const Column& column) {
    std::vector<double> values;
    auto add = [&](Rect f) {
        for (double v : {f.x(), f.y(), f.width(), f.height()})
            values.push_back(v);
    };
    add(column.root->frame());
    for (const auto& row : column.root->subviews())
        add(row->frame());
    return values;
}

// Least-squares slope of log(time) over log(size).
double growthExponent(const std::vector<double>& sizes, const std::vector<double>& times) {
    double n = static_cast<double>(sizes.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        double x = std::log(sizes[i]), y = std::log(times[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

void BM_FromScratchAgainstKiwi(benchmark::State& state) {
    const bool smoke = quoravel::bench::smoke();
    const std::vector<int> rowCounts = smoke ? std::vector<int>{62, 125} : std::vector<int>{62, 125, 250, 500, 1000};
    std::vector<double> sizes, ours, kiwi, engine;
    for (auto _ : state) {
        double total = 0;
        for (int rows : rowCounts) {
            const int passes = smoke ? 1 : (rows <= 250 ? 7 : 3);
            ConstraintSet set = columnSet(rows);
            Solved mine = solveOurs(set, passes);
            Solved anchor = solveKiwi(set, passes);
            requireSame(mine.values, anchor.values, "our solver's and kiwisolver's values");

            std::vector<double> layouts;
            std::vector<double> laidOut;
            for (int pass = 0; pass < passes; ++pass) {
                Column column = makeColumn(rows);
                auto start = Clock::now();
                column.root->layoutIfNeeded();
                layouts.push_back(seconds(start));
                laidOut = engineValues(column);
            }
            requireSame(laidOut, anchor.values, "the engine's frames and kiwisolver's values");

            const auto n = set.constraints.size();
            sizes.push_back(static_cast<double>(n));
            ours.push_back(fastest(mine.seconds));
            kiwi.push_back(fastest(anchor.seconds));
            engine.push_back(fastest(layouts));
            total += ours.back() + engine.back();
            const std::string suffix = std::string("_").append(std::to_string(n));
            state.counters["ours_ms" + suffix] = ours.back() * 1e3;
            state.counters["kiwi_ms" + suffix] = kiwi.back() * 1e3;
            state.counters["engine_ms" + suffix] = engine.back() * 1e3;
            state.counters["ratio" + suffix] = ours.back() / kiwi.back();
            state.counters["engine_ratio" + suffix] = engine.back() / kiwi.back();
        }
        state.SetIterationTime(total);
    }
    state.counters["exponent_ours"] = growthExponent(sizes, ours);
    state.counters["exponent_kiwi"] = growthExponent(sizes, kiwi);
    state.counters["exponent_engine"] = growthExponent(sizes, engine);
}
BENCHMARK(BM_FromScratchAgainstKiwi)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
