/*
 * Tests the table's arithmetic without any view. TableUpdateBatch collects edits and resolves them
 * against the row counts before and after, giving two maps between old and new rows, or an error
 * when the edits don't fit. TableRowGeometry turns heights into positions and keeps them right as
 * rows and sections change.
 */
#include "platform/ui/scroll/TableRowGeometry.h"
#include "platform/ui/scroll/TableUpdateBatch.h"

#include <gtest/gtest.h>

namespace quoravel::platform::ui {
namespace {

// Row labels after a batch: for each new row, the old row it came from, or -1.
std::vector<long> sources(const TableUpdateBatch::Resolution& r, std::size_t section) {
    std::vector<long> out;
    // Only the row number is kept, so a row's old section has to be checked separately.
    for (const auto& from : r.newFromOld[section])
        out.push_back(from ? from->row : -1);
    return out;
}

TEST(TableUpdateBatchTest, resolve_placesSurvivorsAroundInsertsAndMoves) {
    struct Case {
        const char* name;
        std::function<void(TableUpdateBatch&)> edit;
        std::size_t before, after;
        std::vector<long> expected;
    } cases[] = {
        {"insert at the front", [](auto& b) { b.insertRow({0, 0}); }, 3, 4, {-1, 0, 1, 2}},
        {"delete in the middle", [](auto& b) { b.deleteRow({0, 1}); }, 3, 2, {0, 2}},
        {"move down", [](auto& b) { b.moveRow({0, 0}, {0, 2}); }, 4, 4, {1, 2, 0, 3}},
        {"move up", [](auto& b) { b.moveRow({0, 3}, {0, 0}); }, 4, 4, {3, 0, 1, 2}},
        {"delete two, insert one, move one",
         [](auto& b) {
             // Deletes and move sources use old positions; inserts and move targets use new ones.
             // New 0 is the insert and new 1 is old row 4, then the survivors 0, 3 and 5 fill the
             // rest in order.
             b.deleteRow({0, 1});
             b.deleteRow({0, 2});
             b.insertRow({0, 0});
             b.moveRow({0, 4}, {0, 1});
         },
         6, 5, {-1, 4, 0, 3, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableUpdateBatch batch;
        c.edit(batch);
        auto r = batch.resolve({c.before}, {c.after});
        ASSERT_TRUE(r) << r.error().description;
        EXPECT_EQ(sources(*r, 0), c.expected);
        // The two maps agree.
        for (std::size_t row = 0; row < c.after; ++row)
            if (auto from = r->newFromOld[0][row]) {
                // In the last case new row 1 comes from old row 4, so oldToNew must send 4 back to
                // 1.
                EXPECT_EQ(r->oldToNew[0][from->row], (IndexPath{0, static_cast<long>(row)}));
            }
    }
}

// Matching counts aren't enough: deleting row 5 of 3 is refused although 3 - 1 = 2, and so is
// deleting and moving the same row.
TEST(TableUpdateBatchTest, resolve_refusesEditsTheCountsDontBack) {
    struct Case {
        const char* name;
        std::function<void(TableUpdateBatch&)> edit;
        std::size_t before, after;
    } cases[] = {
        {"delete past the end", [](auto& b) { b.deleteRow({0, 5}); }, 3, 2},
        {"delete without the count falling", [](auto& b) { b.deleteRow({0, 1}); }, 3, 3},
        {"insert without the count rising", [](auto& b) { b.insertRow({0, 0}); }, 3, 3},
        {"negative row", [](auto& b) { b.reloadRow({0, -1}); }, 3, 3},
        {"row moved twice",
         [](auto& b) {
             b.moveRow({0, 0}, {0, 1});
             b.moveRow({0, 0}, {0, 2});
         },
         3, 3},
        {"deleted and moved",
         [](auto& b) {
             b.deleteRow({0, 0});
             b.moveRow({0, 0}, {0, 1});
         },
         3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableUpdateBatch batch;
        c.edit(batch);
        EXPECT_FALSE(batch.resolve({c.before}, {c.after}));
    }
}

TEST(TableUpdateBatchTest, resolve_sectionsInsertedAndDeleted) {
    TableUpdateBatch batch;
    // Old section 0 goes, so old section 1 with its 3 rows becomes section 0. The 4 rows of the
    // new section 1 need no inserts of their own.
    batch.deleteSection(0);
    batch.insertSection(1);
    auto r = batch.resolve({2, 3}, {3, 4});
    ASSERT_TRUE(r);
    EXPECT_EQ(sources(*r, 0), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(r->newFromOld[0][0], (IndexPath{1, 0}));
    EXPECT_EQ(sources(*r, 1), (std::vector<long>{-1, -1, -1, -1}));
    EXPECT_FALSE(r->oldToNew[0][0]);
}

TEST(TableRowGeometryTest, positionsFollowHeightsAndEdits) {
    TableRowGeometry g;
    g.setTableHeaderHeight(10);
    g.setSectionCount(2);
    // After the table header of 10 and the section header of 20, rows start at 30, 74 and 118, the
    // footer at 162 and section 1 at 167.
    g.setSection(0, 20, 5, {44, 44, 44}, {true, true, true});
    g.setSection(1, 0, 0, {30, 60}, {false, false});
    EXPECT_EQ(g.rowSpan({0, 2}).y, 10 + 20 + 88);
    EXPECT_EQ(g.headerSpan(1).y, 10 + 20 + 132 + 5);
    EXPECT_EQ(g.contentHeight(), 10 + 20 + 132 + 5 + 90);
    // Row 0 ends and row 1 starts at 74; the boundary belongs to the later row.
    EXPECT_EQ(g.rowAt(10 + 20 + 44), (IndexPath{0, 1}));
    EXPECT_FALSE(g.rowAt(15)); // the section header
    EXPECT_FALSE(g.rowAt(1e9));
    // Rows that overlap the range only in part count too.
    auto rows = g.rowsIn(100, 180);
    EXPECT_EQ(rows, (std::vector<IndexPath>{{0, 1}, {0, 2}, {1, 0}}));

    g.setRowHeight({1, 0}, 100, true);
    EXPECT_EQ(g.rowSpan({1, 1}).y, 167 + 100);
    // The row takes its height of 60 and its inexact flag along.
    g.moveRow({1, 1}, {0, 0});
    EXPECT_EQ(g.rowSpan({0, 0}).height, 60);
    EXPECT_EQ(g.rowCount(0), 4u);
    EXPECT_FALSE(g.isExact({0, 0}));
    g.removeSection(0);
    // Old section 1 is now section 0 and has no header, so it starts right below the table header.
    EXPECT_EQ(g.rowSpan({0, 0}).y, 10);
    EXPECT_EQ(g.rowSpan({3, 3}).height, 0);
}

} // namespace
} // namespace quoravel::platform::ui
