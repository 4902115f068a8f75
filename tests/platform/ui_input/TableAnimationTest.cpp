/*
 * Follows animated table changes on two levels: the model, which is final as soon as the call
 * returns, and what is shown, which gets there over time. Items supplies rows and headers, and
 * make() builds a laid-out table around it. Frames read directly are model values, while
 * ViewMotion::presentedFrame and shownOpacity give what is on screen. Row and editing animations
 * take 300 ms and the selection fade 250 ms, hence the half way steps of 150 and 125 ms. An edit
 * changes the items first and then tells the table, so that the counts back it.
 */
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"
#include "platform/ui/scroll/ViewMotion.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quoravel::platform::ui {
namespace {

using namespace std::chrono_literals;
using test::ui::UiDriver;

// Rows of text in one or more sections of `perSection` rows, 44 points each.
class Items : public TableViewDataSource, public TableViewDelegate {
public:
    Items(long sections, int perSection) : sections(sections) {
        for (int i = 0; i < perSection * sections; ++i)
            items.push_back("row " + std::to_string(i));
    }
    long numberOfSections(TableView&) override { return sections; }
    // Splits the items evenly and drops the remainder: 30 items in 3 sections give 10 rows each.
    // One more item would change none of those counts, so the tests that edit use a single
    // section.
    long numberOfRows(TableView&, long) override { return static_cast<long>(items.size()) / sections; }
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& path) override {
        auto cell = table.dequeueReusableCell("cell", path);
        // Flat index: with 10 rows per section, section 2 row 3 is item 23. The text is also the
        // identifier, so a row can be looked up by what it shows.
        const auto& text = items[path.section * (items.size() / sections) + path.row];
        cell->textLabel()->setText(text);
        cell->setAccessibilityIdentifier(text);
        return cell;
    }
    bool canMoveRow(TableView&, const IndexPath&) override { return true; }
    std::shared_ptr<View> viewForHeader(TableView&, long section) override {
        // A height of 0 means no headers; heightForHeader gives no height in the same case, so the
        // two answers agree.
        if (headerHeight == 0)
            return nullptr;
        auto v = View::create({0, 0, 320, headerHeight});
        v->setAccessibilityIdentifier("header " + std::to_string(section));
        return v;
    }
    std::optional<double> heightForHeader(TableView&, long) override {
        return headerHeight > 0 ? std::optional<double>(headerHeight) : std::nullopt;
    }

    long sections;
    std::vector<std::string> items;
    double headerHeight = 0;
};

class TableAnimationTest : public test::RunLoopFixture {
protected:
    // May be called again within a test for a fresh window, table and data. The final layout
    // creates the cells, so cellForRow finds them straight away. The default 10 rows take 440
    // points and all fit in the window.
    void make(long sections = 1, int perSection = 10, double headerHeight = 0) {
        window = Window::create({0, 0, 320, 568});
        table = std::make_shared<TableView>(Rect{0, 0, 320, 568});
        data = std::make_shared<Items>(sections, perSection);
        data->headerHeight = headerHeight;
        table->registerCellClass<TableViewCell>("cell");
        table->setDataSource(data);
        table->setDelegate(data);
        window->addSubview(table);
        driver = std::make_unique<UiDriver>(window, loop());
        window->layoutIfNeeded();
    }
    // Reads the presentation layer, which during a fade differs from the layer's model value.
    double shownOpacity(const View& v) { return v.layer().presentation().opacity; }
    // Starts at the view itself, so a view is within itself; a null view gives false.
    static bool within(const View* view, const View* ancestor) {
        for (; view; view = view->superview())
            if (view == ancestor)
                return true;
        return false;
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Items> data;
    std::unique_ptr<UiDriver> driver;
};

TEST_F(TableAnimationTest, fadedInsert_modelAtOnce_rowsBelowSlideAndTheNewRowFadesIn_completionAtTheRealEnd) {
    make();
    const std::size_t idle = Animator::shared().activityCount();
    auto row3 = table->cellForRow({0, 3});
    bool finished = false;
    int completions = 0;
    table->performBatchUpdates(
        [&] {
            data->items.insert(data->items.begin() + 1, "new");
            table->insertRows({{0, 1}}, TableViewRowAnimation::Fade);
        },
        [&](bool done) {
            finished = done;
            ++completions;
        });
    // The model is final at once.
    auto fresh = table->cellForRow({0, 1});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->textLabel()->text(), "new");
    // The same cell object has gone from path 3 to path 4 instead of being replaced, so it can
    // slide from its old place.
    EXPECT_EQ(table->cellForRow({0, 4}), row3);
    EXPECT_EQ(row3->frame().y(), 4 * 44);
    // What is shown starts where it was.
    EXPECT_DOUBLE_EQ(ViewMotion::presentedFrame(*row3).y(), 3 * 44);
    EXPECT_DOUBLE_EQ(shownOpacity(*fresh), 0);
    // Half way in time is half way in place (ease in-out is symmetric).
    advance(150ms);
    EXPECT_NEAR(ViewMotion::presentedFrame(*row3).y(), 3.5 * 44, 0.1);
    EXPECT_NEAR(shownOpacity(*fresh), 0.5, 0.01);
    EXPECT_EQ(completions, 0);
    // 150 + 149 = 299 ms, one short of the end; the next millisecond must bring the single
    // completion.
    advance(149ms);
    EXPECT_EQ(completions, 0);
    advance(1ms);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finished);
    EXPECT_DOUBLE_EQ(ViewMotion::presentedFrame(*row3).y(), 4 * 44);
    EXPECT_DOUBLE_EQ(shownOpacity(*fresh), 1);
    EXPECT_EQ(Animator::shared().activityCount(), idle);
}

TEST_F(TableAnimationTest, deletedRows_leaveTowardsTheirSide_thenGoToTheReusePool) {
    // dx and dy are the shown displacement half way. A leaving row travels its own size, 320
    // across or 44 up or down, so half is 160 or 22. Sliding rows stay opaque, and Automatic gives
    // the same values as Fade.
    struct Case {
        TableViewRowAnimation kind;
        double dx, dy, opacityAtHalf;
    };
    const Case cases[] = {
        {TableViewRowAnimation::Left, -160, 0, 1},  {TableViewRowAnimation::Right, 160, 0, 1},
        {TableViewRowAnimation::Top, 0, -22, 1},    {TableViewRowAnimation::Bottom, 0, 22, 1},
        {TableViewRowAnimation::Fade, 0, 0, 0.5},   {TableViewRowAnimation::Automatic, 0, 0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        make();
        auto gone = table->cellForRow({0, 2});
        // Counted before the deletion, so the later rise by one is this cell reaching the pool.
        std::size_t pooled = table->reusableCellCount();
        data->items.erase(data->items.begin() + 2);
        table->deleteRows({{0, 2}}, c.kind);
        // Out of the model at once, still shown on its way out.
        EXPECT_EQ(table->visibleCells().size(), 10u - 1);
        EXPECT_FALSE(table->indexPathForCell(*gone));
        EXPECT_EQ(gone->superview(), table.get());
        EXPECT_FALSE(gone->isUserInteractionEnabled());
        // While the cell leaves, a lookup by identifier must not find it, as its row is no longer
        // in the data.
        EXPECT_EQ(window->viewWithAccessibilityIdentifier("row 2"), nullptr);
        advance(150ms);
        Rect shown = ViewMotion::presentedFrame(*gone);
        EXPECT_NEAR(shown.x(), c.dx, 0.1);
        EXPECT_NEAR(shown.y(), 2 * 44 + c.dy, 0.1);
        EXPECT_NEAR(shownOpacity(*gone), c.opacityAtHalf, 0.01);
        // A tap where it was reaches the row that slid into its place.
        EXPECT_TRUE(within(driver->viewAt({100, 2 * 44 + 22}), table->cellForRow({0, 2}).get()));
        // At 300 ms the cell must be ready for another row: detached, touchable again and with no
        // animation on its layer, or its next row would inherit what was left.
        advance(150ms);
        EXPECT_EQ(gone->superview(), nullptr);
        EXPECT_EQ(table->reusableCellCount(), pooled + 1);
        EXPECT_TRUE(gone->isUserInteractionEnabled());
        EXPECT_EQ(gone->accessibilityIdentifier(), "row 2");
        EXPECT_TRUE(gone->layer().animationKeys().empty());
    }
}

TEST_F(TableAnimationTest, editDuringAnAnimatedEdit_rowsGoOnFromWhereTheyAreShown_firstCompletionNotFinished) {
    make();
    auto row5 = table->cellForRow({0, 5});
    std::vector<bool> results;
    table->performBatchUpdates(
        [&] {
            data->items.insert(data->items.begin(), "a");
            table->insertRows({{0, 0}}, TableViewRowAnimation::Top);
        },
        [&](bool done) { results.push_back(done); });
    advance(150ms);
    // Shown at 5.5 * 44 = 242 when the second edit comes, row 5 must go on from there to 7 * 44 =
    // 308 without a jump.
    double shown = ViewMotion::presentedFrame(*row5).y();
    EXPECT_NEAR(shown, 5.5 * 44, 0.1);
    table->performBatchUpdates(
        [&] {
            data->items.insert(data->items.begin(), "b");
            table->insertRows({{0, 0}}, TableViewRowAnimation::Top);
        },
        [&](bool done) { results.push_back(done); });
    EXPECT_NEAR(ViewMotion::presentedFrame(*row5).y(), shown, 0.1);
    EXPECT_EQ(row5->frame().y(), 7 * 44);
    // Runs 300 ms from the second edit. By then both completions have been called, in the order of
    // their batches.
    advance(300ms);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_DOUBLE_EQ(ViewMotion::presentedFrame(*row5).y(), 7 * 44);
}

TEST_F(TableAnimationTest, reloadDataMidDelete_takesTheLeavingRowAwayAtOnce) {
    make();
    auto gone = table->cellForRow({0, 0});
    data->items.erase(data->items.begin());
    table->deleteRows({{0, 0}}, TableViewRowAnimation::Fade);
    advance(100ms);
    // The fade is only a third done, so the cell is still in the table. The second that follows
    // shows that the old animation's end changes nothing.
    table->reloadData();
    EXPECT_EQ(gone->superview(), nullptr);
    advance(1s);
    EXPECT_EQ(table->visibleCells().size(), 9u);
}

TEST_F(TableAnimationTest, animatedDeselect_fadesTheSelectedBackgroundThenHidesIt) {
    make();
    table->selectRow(IndexPath{0, 1}, Animated::No, TableViewScrollPosition::None);
    auto cell = table->cellForRow({0, 1});
    auto& selection = cell->selectedBackgroundView();
    ASSERT_FALSE(selection->isHidden());
    // The cell counts as deselected at once, but its background may be hidden only when the fade
    // ends, or the fade would be cut off.
    table->deselectRow({0, 1}, Animated::Yes);
    EXPECT_FALSE(cell->isSelected());
    advance(125ms);
    EXPECT_FALSE(selection->isHidden());
    EXPECT_NEAR(shownOpacity(*selection), 0.5, 0.01);
    advance(125ms);
    EXPECT_TRUE(selection->isHidden());
    EXPECT_TRUE(selection->layer().animationKeys().empty());

    // Selected again half way through a fade out: shown, and stays shown.
    table->selectRow(IndexPath{0, 1}, Animated::Yes, TableViewScrollPosition::None);
    EXPECT_NEAR(shownOpacity(*selection), 0, 0.01);
    advance(125ms);
    table->deselectRow({0, 1}, Animated::Yes);
    advance(50ms);
    // The fade out is 50 ms old and would hide the background at its end. Selecting again must
    // cancel that, so the test waits well past 250 ms before it looks.
    table->selectRow(IndexPath{0, 1}, Animated::Yes, TableViewScrollPosition::None);
    advance(1s);
    EXPECT_FALSE(selection->isHidden());
    EXPECT_DOUBLE_EQ(shownOpacity(*selection), 1);
}

TEST_F(TableAnimationTest, animatedEditing_reorderControlsFadeAndContentSlides) {
    make();
    auto cell = table->cellForRow({0, 0});
    Rect contentBefore = cell->contentView()->frame();
    table->setEditing(true, Animated::Yes);
    auto control = cell->reorderControl();
    ASSERT_TRUE(control);
    Rect contentAfter = cell->contentView()->frame();
    ASSERT_LT(contentAfter.width(), contentBefore.width());
    EXPECT_DOUBLE_EQ(shownOpacity(*control), 0);
    advance(150ms);
    EXPECT_NEAR(shownOpacity(*control), 0.5, 0.01);
    EXPECT_NEAR(ViewMotion::presentedFrame(*cell->contentView()).width(),
                (contentBefore.width() + contentAfter.width()) / 2, 0.1);
    advance(150ms);
    EXPECT_DOUBLE_EQ(shownOpacity(*control), 1);

    table->setEditing(false, Animated::Yes);
    // The cell gives up its control at once; the test's own pointer still reaches the old one
    // while it fades.
    EXPECT_FALSE(cell->reorderControl());
    // The old control fades where it was, untouchable, then goes.
    EXPECT_EQ(control->superview(), cell.get());
    EXPECT_FALSE(control->isUserInteractionEnabled());
    advance(150ms);
    EXPECT_NEAR(shownOpacity(*control), 0.5, 0.01);
    advance(150ms);
    EXPECT_EQ(control->superview(), nullptr);
    EXPECT_EQ(cell->contentView()->frame(), contentBefore);
}

TEST_F(TableAnimationTest, deleteButton_slidesInWithTheSwipe_andOutWhenPutAway) {
    make();
    ASSERT_TRUE(driver->swipeRowLeft(*table, {0, 1}));
    auto cell = table->cellForRow({0, 1});
    auto button = cell->deleteConfirmationButton();
    // Lets the swipe settle, so the button rests at its open position before it is put away.
    advance(1s);
    EXPECT_DOUBLE_EQ(button->frame().x(), 320 - TableViewCell::deleteButtonWidth);
    table->hideDeleteConfirmation();
    // Put away: the model is back at once, the button slides out still shown.
    EXPECT_EQ(cell->contentView()->frame().x(), 0);
    EXPECT_FALSE(button->isHidden());
    advance(150ms);
    double x = ViewMotion::presentedFrame(*button).x();
    EXPECT_GT(x, 320 - TableViewCell::deleteButtonWidth);
    EXPECT_LT(x, 320);
    advance(150ms);
    EXPECT_TRUE(button->isHidden());
}

TEST_F(TableAnimationTest, plainSectionHeaders_floatAtTheTopUntilTheNextPushesThem) {
    // Each section takes 30 + 10 * 44 = 470 points, so the second header belongs at 470.
    make(3, 10, 30);
    auto header0 = table->headerView(0);
    ASSERT_TRUE(header0);
    EXPECT_EQ(header0->frame().y(), 0);
    // Section 0 spans 30 + 440 points: scrolled 100 in, its header stays on top.
    table->setContentOffset({0, 100});
    EXPECT_EQ(header0->frame().y(), 100);
    // Near the section's end the next header pushes it up.
    table->setContentOffset({0, 460});
    // At 460 the header would reach down to 490, over the next one at 470, so it is held at 440.
    EXPECT_EQ(header0->frame().y(), 470 - 30);
    auto header1 = table->headerView(1);
    ASSERT_TRUE(header1);
    EXPECT_EQ(header1->frame().y(), 470);
    // Over the rows passing under it, the header takes the touch.
    table->setContentOffset({0, 100});
    // Window y 10 is content y 110, where row 1 (74 to 118) lies under the header (100 to 130).
    EXPECT_EQ(driver->viewAt({100, 10}), header0.get());
}

} // namespace
} // namespace quoravel::platform::ui
