#include "debug/DebugScreenFixture.h"
#include "debug/DownloadCell.h"
#include "debug/DownloadManagerViewController.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/scroll/TableView.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;

class DownloadManagerScreenTest : public DebugScreenFixture {
protected:
    ~DownloadManagerScreenTest() override { Device::resetCurrent(); }

    // A download held open by the server: live, with nothing on disk yet.
    std::shared_ptr<DownloadData> startHeld(const std::shared_ptr<URLDownloader>& downloader, const std::string& key) {
        answerWith({.fault = LoopbackRoute::Fault::HoldBody});
        auto data = cache->data(downloader, key);
        auto sized = std::make_shared<bool>(false);
        data->start([sized](std::int64_t, std::optional<std::string>) { *sized = true; });
        waitUntil([&] { return *sized && !downloader->liveDownloads().empty(); });
        return data;
    }
    std::shared_ptr<DownloadCell> row(DownloadManagerViewController& screen, long section, long r) {
        return std::dynamic_pointer_cast<DownloadCell>(screen.tableView()->cellForRow({section, r}));
    }
};

TEST_F(DownloadManagerScreenTest, noDownloaders_givesATableWithoutSections) {
    auto screen = screens.downloadManagerScreen();
    show(NavigationController::create(screen));
    EXPECT_EQ(screen->tableView()->numberOfSections(), 0);
    EXPECT_EQ(screen->title(), "Download Manager");
    EXPECT_TRUE(screen->isReloading());
}

TEST_F(DownloadManagerScreenTest, liveDownloads_appearWithinHalfASecondUnderShownDownloaders) {
    auto shown = URLDownloader::make(loopback.url(path), "/shown/", manager);
    auto screen = screens.downloadManagerScreen();
    show(NavigationController::create(screen));
    ASSERT_EQ(screen->tableView()->numberOfSections(), 1);
    EXPECT_EQ(screen->titleForHeader(0), "/shown/");
    EXPECT_EQ(screen->tableView()->numberOfRows(0), 0);

    auto data = startHeld(shown, "/shown/");
    auto later = URLDownloader::make(loopback.url(path), "/later/", manager);
    EXPECT_EQ(screen->tableView()->numberOfRows(0), 0) << "not before the next reload";
    settle(0.5);
    ASSERT_EQ(screen->tableView()->numberOfRows(0), 1);
    EXPECT_EQ(screen->tableView()->numberOfSections(), 1) << "a downloader made after appearing waits for the next appearance";
    auto cell = row(*screen, 0, 0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->downloadedLabel()->text(), "Downloaded: 0.00MB of 3.00MB");
    EXPECT_EQ(cell->downloadRangeLabel()->text(), "Download Range: 0.00MB to 3.00MB");
    EXPECT_EQ(cell->fillFraction(), 0);

    // Leaving stops the reloads; coming back takes the downloaders afresh.
    screen->beginAppearanceTransition(false, false);
    screen->endAppearanceTransition();
    EXPECT_FALSE(screen->isReloading());
    screen->beginAppearanceTransition(true, false);
    screen->endAppearanceTransition();
    EXPECT_EQ(screen->tableView()->numberOfSections(), 2);
    EXPECT_EQ(screen->titleForHeader(1), "/later/");
    data->stopDownloads();
    settle(0.5);
    EXPECT_EQ(screen->tableView()->numberOfRows(0), 0) << "a stopped download leaves its row at the next reload";
}

TEST_F(DownloadManagerScreenTest, oldSystem_fillsOncePerAppearanceWithoutReloading) {
    Device::current().systemVersion = "9.3";
    auto shown = URLDownloader::make(loopback.url(path), std::nullopt, manager);
    auto screen = screens.downloadManagerScreen();
    show(NavigationController::create(screen));
    EXPECT_FALSE(screen->isReloading());
    EXPECT_EQ(screen->titleForHeader(0), std::nullopt) << "a downloader without an id has no header";
    auto data = startHeld(shown, "/old/");
    settle(1.0);
    EXPECT_EQ(screen->tableView()->numberOfRows(0), 0);
    data->stopDownloads();
}

TEST_F(DownloadManagerScreenTest, releasedScreen_isNeverReloadedByItsTimer) {
    std::weak_ptr<DownloadManagerViewController> weak;
    {
        auto screen = screens.downloadManagerScreen();
        weak = screen;
        show(NavigationController::create(screen));
        window->setRootViewController(nullptr);
    }
    settle(1.0);
    EXPECT_TRUE(weak.expired());
}

struct FillCase {
    const char* name;
    std::int64_t offset, length, downloaded;
    const char* range;
    const char* downloadedText;
    double fraction;
};

TEST(DownloadCellFill, configure_showsMegabytesAndFillsInProportion) {
    const FillCase cases[] = {
        {"quarter", 1048576, 2097152, 524288, "Download Range: 1.00MB to 3.00MB", "Downloaded: 0.50MB of 2.00MB", 0.25},
        {"full", 0, 1572864, 1572864, "Download Range: 0.00MB to 1.50MB", "Downloaded: 1.50MB of 1.50MB", 1.0},
        // Size not known yet: an empty bar, never a non-finite width.
        {"zeroLength", 1048576, 0, 0, "Download Range: 1.00MB to 1.00MB", "Downloaded: 0.00MB of 0.00MB", 0.0},
    };
    for (const auto& c : cases) {
        DownloadCell cell(TableViewCellStyle::Default, "cell");
        cell.setFrame(Rect{{0, 0}, {320, 100}});
        cell.configure(Span(c.offset, c.length), c.downloaded);
        cell.configure(Span(c.offset, c.length), c.downloaded); // replaces, never stacks, the width rule
        cell.layoutIfNeeded();
        EXPECT_EQ(cell.downloadRangeLabel()->text(), c.range) << c.name;
        EXPECT_EQ(cell.downloadedLabel()->text(), c.downloadedText) << c.name;
        EXPECT_DOUBLE_EQ(cell.fillFraction(), c.fraction) << c.name;
        const double outer = cell.outterDownloadBar()->frame().size.width;
        EXPECT_NEAR(outer, 300, 0.5) << c.name;
        EXPECT_NEAR(cell.innerDownloadBar()->frame().size.width, outer * c.fraction, 0.5) << c.name;
    }
}

} // namespace
} // namespace quoravel::test
