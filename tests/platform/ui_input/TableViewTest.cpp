/*
 * Exercises a TableView through touches, data source answers and direct calls, and checks cells,
 * positions and selection. Rows is both data source and delegate: it holds the strings, changes
 * them when the table commits a move or a deletion, and logs those requests. LoggingCell writes
 * its alpha changes to the same log, so one list shows the order of cell and data events. Where a
 * test makes a valid edit itself, it changes the items first and then tells the table, which asks
 * for the counts again and refuses edits they don't back.
 */
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/input/GestureRecognizerDelegate.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quoravel::platform::ui {
namespace {

using test::ui::UiDriver;

// A row that logs what the table does to it.
class LoggingCell : public TableViewCell {
public:
    LoggingCell(TableViewCellStyle style, std::optional<std::string> id) : TableViewCell(style, std::move(id)) {}
    void setAlpha(double alpha) override {
        // Keeps three characters of the number, so 0.8 is logged as "alpha 0.8" and 1 as "alpha
        // 1.0".
        if (log)
            log->push_back("alpha " + std::to_string(alpha).substr(0, 3));
        TableViewCell::setAlpha(alpha);
    }
    void prepareForReuse() override {
        ++reuses;
        TableViewCell::prepareForReuse();
    }
    double heightThatFits(double width) const override {
        // A positive measuredHeight replaces the real measurement, so a test can fix what
        // automatic sizing finds; 0 leaves it to the base class.
        return measuredHeight > 0 ? measuredHeight : TableViewCell::heightThatFits(width);
    }
    // Points into the log of the Rows that filled the cell and is null until then, hence the check
    // in setAlpha. The cell doesn't own it, so that Rows must outlive the logging.
    std::vector<std::string>* log = nullptr;
    int reuses = 0;
    double measuredHeight = 0;
};

// A list of strings in one section; it moves and deletes its own rows as
// the table asks, and records what it was asked.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    explicit Rows(int count) {
        for (int i = 0; i < count; ++i)
            items.push_back("row " + std::to_string(i));
    }
    long numberOfRows(TableView&, long) override {
        ++countQueries;
        return static_cast<long>(items.size());
    }
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& path) override {
        // The cast is unchecked; it holds because the tests register a factory that makes
        // LoggingCell under "cell".
        auto cell = std::static_pointer_cast<LoggingCell>(table.dequeueReusableCell("cell", path));
        cell->textLabel()->setText(items[path.row]);
        cell->setAccessibilityIdentifier(items[path.row]);
        cell->log = &log;
        // Heights repeat down the list: with {30, 60, 90}, row 1 gets 60 and row 99 gets 30, as 99
        // % 3 is 0. Setting it on each fill keeps a reused cell from carrying an old height along.
        cell->measuredHeight = heights.empty() ? 0 : heights[path.row % heights.size()];
        return cell;
    }
    bool canMoveRow(TableView&, const IndexPath&) override { return movable; }
    void moveRow(TableView& table, const IndexPath& from, const IndexPath& to) override {
        log.push_back("move " + std::to_string(from.row) + " -> " + std::to_string(to.row));
        // Copied before the erase destroys it. The target position counts the rows after the
        // removal: moving 0 to 3 among six rows gives 1, 2, 3, 0, 4, 5.
        auto item = items[from.row];
        items.erase(items.begin() + from.row);
        items.insert(items.begin() + to.row, item);
    }
    void commitEditingStyle(TableView& table, TableViewCellEditingStyle style, const IndexPath& path) override {
        log.push_back("commit delete " + std::to_string(path.row));
        // The item goes before deleteRows is called, because the table asks for the count again
        // and refuses a deletion the count doesn't show.
        items.erase(items.begin() + path.row);
        table.deleteRows({path}, TableViewRowAnimation::Automatic);
    }
    IndexPath targetIndexPathForMove(TableView&, const IndexPath& from, const IndexPath& proposed) override {
        // Logs the table's own proposal, before the limit is applied.
        log.push_back("target for " + std::to_string(proposed.row));
        // Nothing lands below `lastDrop`.
        return {proposed.section, std::min<long>(proposed.row, lastDrop)};
    }
    void didSelectRow(TableView&, const IndexPath& path) override { selected.push_back(path.row); }
    bool shouldHighlightRow(TableView&, const IndexPath&) override { return highlight; }
    std::optional<double> heightForRow(TableView&, const IndexPath&) override { return rowHeight; }

    std::vector<std::string> items;
    std::vector<std::string> log;
    std::vector<long> selected;
    std::vector<double> heights;
    // Left empty, the delegate gives no height and the rows come out 44 points high.
    std::optional<double> rowHeight;
    int countQueries = 0;
    bool movable = false;
    bool highlight = true;
    // Far beyond the row counts used here, so it limits nothing until a test lowers it.
    long lastDrop = 1 << 30;
};

class TableViewTest : public test::RunLoopFixture {
protected:
    // The factory counts the cells it makes, so new cells can be told from reused ones. Layout
    // comes last, so the first screen of cells exists on return.
    void make(int rows, TableViewStyle style = TableViewStyle::Plain) {
        window = Window::create({0, 0, 320, 568});
        table = std::make_shared<TableView>(Rect{0, 0, 320, 568}, style);
        table->setAccessibilityIdentifier("table");
        data = std::make_shared<Rows>(rows);
        made = 0;
        table->registerCell("cell", [this](const std::string& id) {
            ++made;
            return std::make_shared<LoggingCell>(TableViewCellStyle::Default, id);
        });
        table->setDataSource(data);
        table->setDelegate(data);
        window->addSubview(table);
        driver = std::make_unique<UiDriver>(window, loop());
        window->layoutIfNeeded();
    }
    std::string textOf(const IndexPath& path) {
        auto cell = table->cellForRow(path);
        return cell ? cell->textLabel()->text() : "<none>";
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Rows> data;
    std::unique_ptr<UiDriver> driver;
    int made = 0;
};

TEST_F(TableViewTest, scrollingThroughALongTable_reusesCells) {
    make(1000);
    // 568 / 44: 13 rows in view.
    EXPECT_EQ(table->visibleCells().size(), 13u);
    // 568 / 44 is about 12.9: the 13th row shows only in part but still needs a cell.
    EXPECT_EQ(made, 13);
    EXPECT_EQ(table->contentSize().height, 44000);
    auto first = table->cellForRow({0, 0});
    ASSERT_TRUE(first);

    // The last offset is 43400, whose lower edge at 43968 is just past the top of row 999 at
    // 43956.
    for (double y = 0; y <= 44000 - 568; y += 100)
        table->setContentOffset({0, y});
    // At some offsets the view touches 14 rows, so a few cells beyond the first 13 are allowed,
    // but nowhere near one per row.
    EXPECT_LE(made, 15);
    EXPECT_EQ(table->cellForRow({0, 0}), nullptr);
    EXPECT_GT(std::static_pointer_cast<LoggingCell>(first)->reuses, 0);
    // Every row on screen shows its own text.
    for (const auto& path : table->indexPathsForVisibleRows())
        EXPECT_EQ(textOf(path), "row " + std::to_string(path.row));
    EXPECT_EQ(table->indexPathsForVisibleRows().back().row, 999);
}

TEST_F(TableViewTest, automaticHeights_estimatesGiveWayToMeasuredCells) {
    window = nullptr;
    make(0);
    data->items.clear();
    for (int i = 0; i < 100; ++i)
        data->items.push_back("row " + std::to_string(i));
    data->rowHeight = TableView::automaticDimension;
    data->heights = {30, 60, 90};
    table->setEstimatedRowHeight(50);
    // The table was laid out empty by make(0); reloading makes it take up the new rows, heights
    // and estimate.
    table->reloadData();

    // Rows in view are measured; the rest keep the estimate.
    EXPECT_EQ(table->rectForRow({0, 0}).height(), 30);
    EXPECT_EQ(table->rectForRow({0, 1}).height(), 60);
    EXPECT_EQ(table->rectForRow({0, 2}).y(), 90);
    EXPECT_EQ(table->rectForRow({0, 99}).height(), 50);
    double before = table->contentSize().height;
    // Scrolling there gets row 99 measured, so its estimate of 50 gives way to 30 and the content
    // height changes with it.
    table->scrollToRow({0, 99}, TableViewScrollPosition::Bottom, Animated::No);
    EXPECT_EQ(table->rectForRow({0, 99}).height(), 30);
    EXPECT_NE(table->contentSize().height, before);
    // The last row ends at the bottom of the content.
    EXPECT_DOUBLE_EQ(table->rectForRow({0, 99}).maxY(), table->contentSize().height);

    // A default cell measures its wrapped text.
    data->heights.clear();
    data->items[0] = std::string(400, 'x') + " " + std::string(10, 'y');
    table->setContentOffset({0, 0});
    table->reloadData();
    auto cell = table->cellForRow({0, 0});
    ASSERT_TRUE(cell);
    cell->textLabel()->setNumberOfLines(0);
    table->reloadRows({{0, 0}}, TableViewRowAnimation::None);
    // Only a lower bound, since the exact height depends on how the text is measured.
    EXPECT_GE(table->rectForRow({0, 0}).height(), TableViewCell::defaultHeight);
}

TEST_F(TableViewTest, editing_everyMovableRowHasAReachableReorderControlWithAGrip) {
    make(5);
    // Set before editing starts, because canMoveRow answers with this flag and make() leaves it
    // false.
    data->movable = true;
    table->setEditing(true);
    for (auto& cell : table->visibleCells()) {
        EXPECT_TRUE(cell->isEditing());
        auto control = cell->reorderControl();
        ASSERT_TRUE(control);
        EXPECT_EQ(control->superview(), cell.get());
        bool grip = false;
        // An image view without an image doesn't count, as it would show nothing to grab.
        for (auto& sub : control->subviews())
            if (auto image = std::dynamic_pointer_cast<ImageView>(sub); image && image->image())
                grip = true;
        EXPECT_TRUE(grip);
        Point centre = driver->centreOf(*control);
        // The touch may land on a view inside the control, such as the grip, so a descendant is
        // accepted.
        EXPECT_TRUE(driver->viewAt(centre)->isDescendantOf(control.get()));
    }
    table->setEditing(false);
    for (auto& cell : table->visibleCells())
        EXPECT_FALSE(cell->reorderControl());
}

TEST_F(TableViewTest, reorderDrag_lowersTheRowsAlphaAndRestoresItBeforeTheMove) {
    make(6);
    data->movable = true;
    data->lastDrop = 3;
    table->setEditing(true);
    auto dragged = table->cellForRow({0, 0});

    // Hold the row over row 5: the delegate keeps it at row 3 at most.
    auto control = dragged->reorderControl();
    Point start = driver->centreOf(*control);
    std::vector<UiDriver::Step> steps;
    // 22 steps of 10 points make 220, five rows of 44, so the finger stops over row 5.
    for (int i = 1; i <= 22; ++i)
        steps.push_back({{start.x, start.y + 10.0 * i}, UiDriver::frame});
    // The finger stays down, so the state in mid drag can be read before lift drops the row.
    ASSERT_TRUE(driver->pan(start, steps, false));
    EXPECT_LT(dragged->alpha(), 1);
    // Paths keep their old meaning until the drop: the dragged row is still {0, 0}, and {0, 1} is
    // the row that moved up into its place.
    EXPECT_EQ(table->rowBeingReordered(), (IndexPath{0, 0}));
    // The rows below moved up to make room at row 3.
    EXPECT_EQ(table->cellForRow({0, 1})->frame().y(), 0);
    driver->lift();

    EXPECT_EQ(dragged->alpha(), 1);
    std::vector<std::string> expected{"alpha 0.8"};
    auto& log = data->log;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "alpha 0.8");
    EXPECT_NE(std::find(log.begin(), log.end(), "target for 5"), log.end());
    ASSERT_GE(log.size(), 2u);
    // The last two entries fix the order: the row is back at full alpha before the data source is
    // told to move it.
    EXPECT_EQ(log[log.size() - 2], "alpha 1.0");
    EXPECT_EQ(log.back(), "move 0 -> 3");
    EXPECT_EQ(data->items[3], "row 0");
    EXPECT_EQ(textOf({0, 3}), "row 0");
    EXPECT_EQ(textOf({0, 0}), "row 1");
    // No clock time has passed since the lift, yet the cell's frame is already that of row 3.
    EXPECT_EQ(table->rectForRow({0, 3}), dragged->frame());

    // The driver's own drag: row 4 to row 1.
    data->log.clear();
    ASSERT_TRUE(driver->dragRow(*table, {0, 4}, {0, 1}));
    EXPECT_EQ(data->log.back(), "move 4 -> 1");
    EXPECT_EQ(textOf({0, 1}), data->items[1]);
}

// A row's own sideways pan on its reorder control, as a queue row attaches
// one: it may begin only for a mostly horizontal drag.
struct SidewaysOnly : GestureRecognizerDelegate {
    bool gestureRecognizerShouldBegin(GestureRecognizer& r) override {
        // Compares speeds in the coordinates of the recognizer's own view. The test is strict, so
        // an exact diagonal or a finger at rest doesn't begin. The cast requires that this
        // delegate is set on pan recognizers only.
        Point v = static_cast<PanGestureRecognizer&>(r).velocityInView(r.view().get());
        return std::abs(v.y) < std::abs(v.x);
    }
    // Lets the pan share the touch with the table's own recognizers, so that direction decides
    // which one acts.
    bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override {
        return true;
    }
};

TEST_F(TableViewTest, reorderControlWithTheRowsOwnPan_sidewaysSwipesAndVerticalDragsEachGoTheirWay) {
    make(6);
    data->movable = true;
    table->setEditing(true);
    auto cell = table->cellForRow({0, 1});
    auto control = cell->reorderControl();
    ASSERT_TRUE(control);
    int swipes = 0;
    auto sideways = std::make_shared<SidewaysOnly>();
    auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
        // Adds one when a pan begins; the later states of the same gesture add nothing.
        swipes += r.state() == GestureRecognizerState::Began;
    });
    pan->setDelegate(sideways);
    control->addGestureRecognizer(pan);
    Point grip = driver->centreOf(*control);

    ASSERT_TRUE(driver->drag(grip, {grip.x - 150, grip.y}, 1000));
    EXPECT_EQ(swipes, 1);
    // rfind with position 0 is a prefix test: no entry may start with "move".
    EXPECT_TRUE(std::none_of(data->log.begin(), data->log.end(), [](auto& l) { return l.rfind("move", 0) == 0; }));
    EXPECT_EQ(cell->alpha(), 1);
    EXPECT_EQ(table->contentOffset().y, 0);

    // The same control dragged upright must reorder the row and leave the swipe count at 1.
    ASSERT_TRUE(driver->dragRow(*table, {0, 1}, {0, 3}));
    EXPECT_EQ(swipes, 1);
    EXPECT_EQ(data->log.back(), "move 1 -> 3");
    EXPECT_EQ(table->contentOffset().y, 0);
}

TEST_F(TableViewTest, reorderDragHeldAtTheBottomEdge_scrollsTheTableOnTheClock) {
    make(50);
    data->movable = true;
    table->setEditing(true);
    auto control = table->cellForRow({0, 0})->reorderControl();
    Point start = driver->centreOf(*control);
    std::vector<UiDriver::Step> steps;
    // Steps of 12 points end less than 12 above 560, close to the bottom edge at 568 but still
    // inside the view.
    for (double y = start.y + 12; y < 560; y += 12)
        steps.push_back({{start.x, y}, UiDriver::frame});
    ASSERT_TRUE(driver->pan(start, steps, false));
    double before = table->contentOffset().y;
    EXPECT_LT(before, 20);
    // The finger is still for this second, so the scrolling has to come from the clock alone.
    advance(std::chrono::seconds(1));
    double scrolled = table->contentOffset().y;
    EXPECT_GT(scrolled - before, 100);
    driver->lift();
    // After the lift another second must not move the table, so the edge scrolling ended with the
    // drag.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(table->contentOffset().y, scrolled);
    ASSERT_FALSE(data->log.empty());
    // The last entry reads "move 0 -> N"; cutting off the prefix leaves N.
    long to = std::stol(data->log.back().substr(std::string("move 0 -> ").size()));
    // Rows 0 to 12 were in view at first, so a target past 12 shows that the drop followed the
    // scrolled content.
    EXPECT_GT(to, 12);
    EXPECT_EQ(data->items[to], "row 0");
    EXPECT_EQ(textOf({0, to}), "row 0");
}

TEST_F(TableViewTest, swipeToDelete_revealsTheButtonAndCommitsTheDeletion) {
    make(5);
    int queriesBefore = data->countQueries;
    // The swipe goes all the way to a deletion: commitEditingStyle erases the item and calls
    // deleteRows, which makes the table count again.
    ASSERT_TRUE(driver->swipeRowAway(*table, {0, 1}));
    EXPECT_NE(std::find(data->log.begin(), data->log.end(), "commit delete 1"), data->log.end());
    EXPECT_EQ(table->numberOfRows(0), 4);
    EXPECT_GT(data->countQueries, queriesBefore);
    EXPECT_EQ(textOf({0, 1}), "row 2");
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_EQ(table->cellForRow({0, 3})->frame().y(), 3 * 44);

    // A swipe that shows the button, then a tap elsewhere, deletes nothing.
    ASSERT_TRUE(driver->swipeRowLeft(*table, {0, 0}));
    // y = 152 lies in row 3, which spans 132 to 176. The tap only puts the button away and doesn't
    // select that row.
    ASSERT_TRUE(driver->tapAt({100, 44 * 3 + 20}));
    EXPECT_FALSE(table->rowShowingDeleteConfirmation());
    EXPECT_EQ(table->numberOfRows(0), 4);
    EXPECT_TRUE(data->selected.empty());
}

TEST_F(TableViewTest, tapOnARow_selectsItUnlessItMayNotHighlight) {
    make(20);
    ASSERT_TRUE(driver->selectRow(*table, {0, 2}));
    EXPECT_EQ(data->selected, std::vector<long>{2});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
    EXPECT_TRUE(table->cellForRow({0, 2})->isSelected());
    // Row 15 starts at 660, below the first screen, so the driver has to bring it into view.
    // Selecting it replaces row 2, since only one row stays selected here.
    ASSERT_TRUE(driver->selectRow(*table, {0, 15}));
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 15}}));
    table->deselectRow({0, 15}, Animated::Yes);
    EXPECT_FALSE(table->indexPathForSelectedRow());

    data->highlight = false;
    // The driver's call succeeds, but shouldHighlightRow says no, so the selection isn't reported.
    ASSERT_TRUE(driver->selectRow(*table, {0, 3}));
    EXPECT_EQ(data->selected, (std::vector<long>{2, 15}));

    // A drag over the rows scrolls and selects nothing.
    data->highlight = true;
    // Back to the top, as reaching row 15 moved the table.
    table->setContentOffset({0, 0});
    ASSERT_TRUE(driver->drag({160, 400}, {160, 200}, 800));
    EXPECT_EQ(data->selected.size(), 2u);
    EXPECT_GT(table->contentOffset().y, 0);
}

TEST_F(TableViewTest, edits_askForTheCountsAndCarryCellsToTheirNewRows) {
    make(10);
    int queries = data->countQueries;
    table->reloadData();
    EXPECT_GT(data->countQueries, queries);

    // Kept to show that the insert carries this very cell to path 6 instead of filling another
    // one.
    auto row5 = table->cellForRow({0, 5});
    data->items.insert(data->items.begin(), "new");
    queries = data->countQueries;
    table->insertRows({{0, 0}}, TableViewRowAnimation::Automatic);
    EXPECT_GT(data->countQueries, queries);
    EXPECT_EQ(table->cellForRow({0, 6}), row5);
    EXPECT_EQ(textOf({0, 0}), "new");

    // A batch: delete two, insert one, with a completion after the rows move.
    bool finished = false;
    table->performBatchUpdates(
        [&] {
            // Deletions use positions from before the batch and insertions those after it. The
            // list starts new, row 0, row 1, row 2; old rows 1 and 2 go and the insert lands at 4,
            // leaving 11 - 2 + 1 = 10 rows.
            data->items.erase(data->items.begin() + 1, data->items.begin() + 3);
            data->items.insert(data->items.begin() + 4, "inserted");
            table->deleteRows({{0, 1}, {0, 2}}, TableViewRowAnimation::Fade);
            table->insertRows({{0, 4}}, TableViewRowAnimation::Fade);
        },
        [&](bool done) { finished = done; });
    EXPECT_EQ(table->numberOfRows(0), 10);
    EXPECT_EQ(textOf({0, 4}), "inserted");
    EXPECT_EQ(textOf({0, 1}), "row 2");
    // The rows already have their final paths, but the completion waits for the animation.
    EXPECT_FALSE(finished);
    advance(TableView::rowAnimationDuration);
    EXPECT_TRUE(finished);
}

TEST_F(TableViewTest, indexPathsOutsideTheData_doNothing) {
    make(3);
    // Paths past the end, with a negative section or in a section that doesn't exist give null, an
    // empty rect or no effect.
    EXPECT_EQ(table->cellForRow({0, 7}), nullptr);
    EXPECT_EQ(table->cellForRow({-1, 0}), nullptr);
    EXPECT_EQ(table->rectForRow({4, 0}), Rect{});
    table->selectRow(IndexPath{0, 9}, Animated::No, TableViewScrollPosition::Top);
    EXPECT_FALSE(table->indexPathForSelectedRow());
    table->scrollToRow({0, 99}, TableViewScrollPosition::Top, Animated::No);
    EXPECT_EQ(table->contentOffset().y, 0);
    table->deselectRow({2, 2}, Animated::No);

    // An edit the data doesn't back is refused; the table reloads and stays
    // in step with the data source.
    table->deleteRows({{0, 5}}, TableViewRowAnimation::Automatic);
    // The data still holds 3 items, so an insert isn't backed by the count, and the target row 8
    // of the move doesn't exist.
    table->insertRows({{0, 1}}, TableViewRowAnimation::Automatic);
    table->moveRow({0, 0}, {0, 8});
    EXPECT_EQ(table->numberOfRows(0), 3);
    EXPECT_EQ(textOf({0, 2}), "row 2");
    EXPECT_EQ(table->visibleCells().size(), 3u);
}

TEST_F(TableViewTest, groupedTable_placesHeadersAndFootersAroundSections) {
    // numberOfRows in Rows ignores the section, so both sections show the same three items.
    struct Sections : Rows {
        Sections() : Rows(3) {}
        long numberOfSections(TableView&) override { return 2; }
        std::shared_ptr<View> viewForHeader(TableView&, long section) override {
            auto v = View::create({0, 0, 320, 40});
            v->setAccessibilityIdentifier("header " + std::to_string(section));
            return v;
        }
        std::optional<double> heightForHeader(TableView&, long) override { return 40; }
    };
    // Set up by hand because make() builds a plain Rows. The fixture's data and driver stay null
    // here, so the checks go through table and d.
    window = Window::create({0, 0, 320, 568});
    table = std::make_shared<TableView>(Rect{0, 0, 320, 568}, TableViewStyle::Grouped);
    auto sections = std::make_shared<Sections>();
    table->registerCell("cell", [](const std::string& id) { return std::make_shared<LoggingCell>(TableViewCellStyle::Default, id); });
    table->setDataSource(sections);
    table->setDelegate(sections);
    window->addSubview(table);
    UiDriver d(window, loop());
    window->layoutIfNeeded();

    // Header 40, three rows of 44, footer 10: the second section starts at 182.
    EXPECT_EQ(table->rectForRow({0, 0}).y(), 40);
    EXPECT_EQ(table->rectForHeader(1).y(), 182);
    EXPECT_EQ(table->rectForRow({1, 0}).y(), 222);
    auto header = d.find("header 1");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame().y(), 182);
    // The last row of a grouped section draws no separator.
    EXPECT_TRUE(table->cellForRow({0, 2})->separatorView()->isHidden());
    EXPECT_FALSE(table->cellForRow({0, 1})->separatorView()->isHidden());
}

} // namespace
} // namespace quoravel::platform::ui
