#include "debug/CacheInspectorViewController.h"
#include "debug/CacheItemCell.h"
#include "debug/CacheItemDataView.h"
#include "debug/DebugScreenFixture.h"
#include "debug/VisualiseDataView.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/scroll/TableView.h"

#include <filesystem>
#include <fstream>

namespace quoravel::test {
namespace {

using namespace platform::ui;
namespace fs = std::filesystem;

class CacheInspectorTest : public DebugScreenFixture {
protected:
    std::shared_ptr<CacheInspectorViewController> showInspector() {
        auto inspector = screens.cacheInspector();
        show(NavigationController::create(inspector));
        return inspector;
    }
    std::shared_ptr<CacheItemCell> row(CacheInspectorViewController& inspector, long r) {
        return std::dynamic_pointer_cast<CacheItemCell>(inspector.tableView()->cellForRow({0, r}));
    }
};

TEST_F(CacheInspectorTest, realCache_listsItemsInUseFirstWithSizesAndDrawings) {
    const std::int64_t half = 1572864;
    fill("/done/", static_cast<std::int64_t>(body.size()));
    auto open = fill("/open/", half); // still held: its segments are in use
    auto inspector = showInspector();

    ASSERT_EQ(inspector->cacheItems().size(), 2u);
    EXPECT_EQ(inspector->cacheItems()[0].key(), "/open/") << "items in use come first";
    EXPECT_EQ(inspector->cacheSizeLabel()->text(), "Cache Size: 4.5MB / 100.0MB");
    ASSERT_EQ(inspector->tableView()->numberOfRows(0), 2);

    auto first = row(*inspector, 0);
    auto second = row(*inspector, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->key(), "/open/");
    EXPECT_EQ(first->inMemoryLabel()->text(), "IN MEMORY");
    EXPECT_EQ(first->sizeLabel()->attributedText()->string(), "SIZE: 1.5MB / 3.0MB (50.0% downloaded)");
    EXPECT_EQ(first->keyLabel()->attributedText()->string(), "KEY: /open/");
    EXPECT_EQ(first->titleLabel()->text(), "Loading...");
    EXPECT_EQ(second->inMemoryLabel()->text(), "");
    EXPECT_EQ(second->sizeLabel()->attributedText()->string(), "SIZE: 3.0MB / 3.0MB (100.0% downloaded)");

    // The row's drawing shows the real segment: half the width blue.
    const auto& drawing = *first->cacheItemDataView();
    const auto placed = ByteRangeBars::place(drawing.bars(), drawing.total(), drawing.bounds());
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_GT(drawing.bounds().size.width, 0);
    EXPECT_NEAR(placed[0].rect.size.width, drawing.bounds().size.width / 2, 0.01);

    // And the debug player's data drawing measures the same segment files.
    VisualiseDataView dataView(Rect{{0, 0}, {300, 20}});
    dataView.setData(open);
    const auto dataBars = ByteRangeBars::place(dataView.bars(), dataView.total(), dataView.bounds());
    ASSERT_EQ(dataBars.size(), 1u);
    EXPECT_NEAR(dataBars[0].rect.size.width, 150, 0.01);
}

TEST_F(CacheInspectorTest, swipe_deletesItemsNotInUseButNeverOneInUse) {
    fill("/done/", static_cast<std::int64_t>(body.size()));
    auto open = fill("/open/", 524288);
    auto inspector = screens.cacheInspector();
    auto navigation = NavigationController::create(inspector);
    navigation->navigationBar().setTranslucent(false);
    show(navigation);
    auto& table = *inspector->tableView();
    ASSERT_EQ(table.numberOfRows(0), 2);

    EXPECT_FALSE(inspector->canEditRow(table, {0, 0}));
    inspector->commitEditingStyle(table, TableViewCellEditingStyle::Delete, {0, 0});
    EXPECT_EQ(table.numberOfRows(0), 2) << "an item in use is never deleted";
    EXPECT_EQ(inspector->cacheItems().size(), 2u);

    ASSERT_TRUE(inspector->canEditRow(table, {0, 1}));
    EXPECT_TRUE(driver->swipeRowAway(table, {0, 1}));
    settle(0.5);
    EXPECT_EQ(table.numberOfRows(0), 1);
    ASSERT_EQ(inspector->cacheItems().size(), 1u);
    EXPECT_EQ(inspector->cacheItems()[0].key(), "/open/");
    EXPECT_FALSE(cache->cachedItemList().folderNameFromId("/done/").has_value()) << "removed from the cache";
}

TEST_F(CacheInspectorTest, directory_skipsIndexJsonNamesAndUnusableFolders) {
    fill("/a/", 1048576);
    fill("/b/", 524288);
    fs::create_directories(fs::path(directory) / "junk.json.folder");
    fs::create_directories(fs::path(directory) / "emptyFolder");
    { std::ofstream(fs::path(directory) / ".DS_Store") << "x"; }
    auto inspector = showInspector();
    EXPECT_EQ(inspector->cacheItems().size(), 2u);
    EXPECT_EQ(inspector->cacheSizeLabel()->text(), "Cache Size: 1.5MB / 100.0MB");
}

TEST_F(CacheInspectorTest, unreadableDirectory_leavesAnEmptyListAndTheSizeLine) {
    auto inspector = showInspector();
    EXPECT_EQ(inspector->cacheSizeLabel()->text(), "Cache Size: 0.0MB / 100.0MB");
    fs::remove_all(directory);
    inspector->refresh();
    EXPECT_TRUE(inspector->cacheItems().empty());
    EXPECT_EQ(inspector->tableView()->numberOfRows(0), 0);
    EXPECT_EQ(inspector->cacheSizeLabel()->text(), "Cache Size: 0.0MB / 100.0MB");
}

TEST_F(CacheInspectorTest, refresh_picksUpItemsAddedSinceAppearing) {
    auto inspector = showInspector();
    EXPECT_EQ(inspector->tableView()->numberOfRows(0), 0);
    fill("/late/", 1048576);
    EXPECT_EQ(inspector->tableView()->numberOfRows(0), 0) << "the list is not updated by itself";
    inspector->refresh();
    EXPECT_EQ(inspector->tableView()->numberOfRows(0), 1);
}

TEST_F(CacheInspectorTest, row_loadsItsSetwavesArtworkThroughTheScreensFetcher) {
    const auto key = uniqueKey("inspected");
    serveSetwave(key, "Night Drive");
    for (const char* picture : {"small", "thumb", "mm", "m", "l", "320", "xl"})
        service.route("GET", std::string("/pics/") + picture + ".jpg",
                      LoopbackRoute{.body = *testImage(48, 48).jpegData(0.9), .contentType = "image/jpeg"});
    fill(key, static_cast<std::int64_t>(body.size()));
    auto inspector = showInspector();
    auto cell = row(*inspector, 0);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->setwaveArtwork()->image()) << "no picture before the setwave is known";
    EXPECT_TRUE(waitUntil([&] { return cell->setwaveArtwork()->image() != nullptr; }));
    EXPECT_EQ(cell->titleLabel()->text(), "Night Drive");
    // A point picture at the screen's scale: 48 pixels show as 24 points.
    EXPECT_EQ(cell->setwaveArtwork()->image()->size(), (Size{24, 24}));
}

struct SizeCase {
    std::int64_t downloaded, total;
    const char* text;
};

TEST(CacheItemCellText, sizeLine_roundsToOneDecimalAndShowsNanForAnEmptyTotal) {
    const SizeCase cases[] = {
        {2621440, 10485760, "2.5MB / 10.0MB (25.0% downloaded)"},
        {0, 0, "0.0MB / 0.0MB (nan% downloaded)"},
        {1572864, 1572864, "1.5MB / 1.5MB (100.0% downloaded)"},
        {104857600, 1048576000, "100.0MB / 1000.0MB (10.0% downloaded)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CacheItemCell::sizeText(c.downloaded, c.total), c.text) << c.downloaded << "/" << c.total;
    EXPECT_EQ(CacheItemCell::number(100.0f), "100.0");
    EXPECT_EQ(CacheItemCell::number(12.3f), "12.3");
    EXPECT_EQ(CacheItemCell::number(1e7f), "1e+07");
}

} // namespace
} // namespace quoravel::test
