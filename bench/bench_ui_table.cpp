// Scrolling a 10,000-row table one screen at a time. Cells come from the
// reuse pool, so the cells made stay bounded by the rows that fit on screen
// ("cells_made" against "visible_rows"). The anchor, measured in the same
// run, is the unavoidable part of a screen: configuring and placing as many
// pooled cells as a screen holds, by hand, without the table; "ratio" is the
// table's time per screen over the anchor's.
#include "platform/ui/Label.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewDataSource.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quoravel::platform::ui;
using Clock = std::chrono::steady_clock;

constexpr double kWidth = 320;
constexpr double kHeight = 568;

class Rows : public TableViewDataSource {
public:
    explicit Rows(long count) : count_(count) {}
    long numberOfRows(TableView&, long) override { return count_; }
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& path) override {
        auto cell = table.dequeueReusableCell("row", path);
        cell->textLabel()->setText("Setwave " + std::to_string(path.row));
        return cell;
    }
    long made = 0;

private:
    long count_;
};

// A screen's worth of pooled cells taken out of a container, configured,
// placed and put back by hand.
double anchorSecondsPerScreen(int rows, int repetitions) {
    auto container = View::create({0, 0, kWidth, kHeight});
    std::vector<std::shared_ptr<TableViewCell>> cells;
    for (int i = 0; i < rows; ++i) {
        cells.push_back(std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row"));
        container->addSubview(cells.back());
    }
    long n = 0;
    auto start = Clock::now();
    for (int r = 0; r < repetitions; ++r) {
        for (int i = 0; i < rows; ++i) {
            auto& cell = cells[i];
            cell->removeFromSuperview();
            cell->prepareForReuse();
            cell->textLabel()->setText("Setwave " + std::to_string(n++));
            cell->setFrame({0, (r * rows + i) * 44.0, kWidth, 44});
            container->addSubview(cell);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / repetitions;
}

void BM_TableScrollOneScreen(benchmark::State& state) {
    const long rowCount = quoravel::bench::smoke() ? 2000 : 10000;
    auto data = std::make_shared<Rows>(rowCount);
    auto table = std::make_shared<TableView>(Rect{0, 0, kWidth, kHeight});
    table->registerCell("row", [&](const std::string& id) {
        ++data->made;
        return std::make_shared<TableViewCell>(TableViewCellStyle::Default, id);
    });
    table->setDataSource(data);
    table->layoutIfNeeded();
    const double end = table->contentSize().height - kHeight;
    std::size_t visibleRows = table->visibleCells().size();
    long screens = 0;
    double y = 0;
    auto start = Clock::now();
    for (auto _ : state) {
        y += kHeight;
        if (y > end)
            y = 0;
        table->setContentOffset({0, y});
        visibleRows = std::max(visibleRows, table->visibleCells().size());
        ++screens;
    }
    double perScreen = std::chrono::duration<double>(Clock::now() - start).count() / std::max(1L, screens);
    int anchorReps = quoravel::bench::smoke() ? 5 : 500;
    double anchor = anchorSecondsPerScreen(static_cast<int>(visibleRows), anchorReps);
    state.counters["cells_made"] = static_cast<double>(data->made);
    state.counters["visible_rows"] = static_cast<double>(visibleRows);
    state.counters["cells_per_visible_row"] = static_cast<double>(data->made) / static_cast<double>(visibleRows);
    state.counters["screen_us"] = perScreen * 1e6;
    state.counters["anchor_us"] = anchor * 1e6;
    state.counters["ratio"] = anchor > 0 ? perScreen / anchor : 0;
    state.SetItemsProcessed(screens);
}

} // namespace

BENCHMARK(BM_TableScrollOneScreen)->Unit(benchmark::kMicrosecond)->Iterations(quoravel::bench::smoke() ? 20 : 2000);

BENCHMARK_MAIN();
