#include "PlayerFixture.h"

#include "player/KeepListeningCellTableViewCell.h"
#include "player/QVTrackListCell.h"
#include "player/SectionListViewController.h"

namespace quoravel::test {
namespace {

using player::QVTrackListCell;
using player::SectionListViewController;

class TracklistSheetTest : public PlayerFixture {
protected:
    // A setwave whose sections have the given positions, one every 100 s.
    std::shared_ptr<Setwave> setwaveWith(const std::vector<int>& positions, bool restricted) {
        const auto key = uniqueKey("sheet");
        auto json = setwaveJson(key);
        auto sections = nlohmann::json::array();
        for (std::size_t i = 0; i < positions.size(); ++i)
            sections.push_back(track(positions[i], static_cast<int>(i) * 100, "Track " + std::to_string(i),
                                     "Artist " + std::to_string(i)));
        json[restricted ? "soundexchange_sections" : "sections"] = sections;
        if (restricted)
            json["sections"] = nlohmann::json::array();
        return serve(json);
    }

    // Plays `setwave` at `seconds` and opens its sheet over a window.
    std::shared_ptr<SectionListViewController> open(const std::shared_ptr<Setwave>& setwave, long long seconds,
                                                    bool current = true) {
        setQueue({item(current ? setwave->key() : uniqueKey("other"))});
        player->sectionHelper().setSetwave(setwave);
        audio->setProgress(seconds);
        audio->setState(AudioState::Playing);
        auto root = std::make_shared<platform::ui::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        auto sheet = SectionListViewController::create(setwave, player);
        root->present(sheet, platform::ui::Animated::Yes);
        driver = std::make_unique<ui::UiDriver>(window, loop());
        advanceSeconds(0.7);
        window->layoutIfNeeded();
        return sheet;
    }
    long rows(SectionListViewController& sheet) { return sheet.tableView()->numberOfRows(0); }
};

TEST_F(TracklistSheetTest, unrestricted_listsEverySectionNumberedAndMarksTheOneNowPlaying) {
    auto setwave = setwaveWith({1, 2, 3, 4}, false);
    auto sheet = open(setwave, 150);
    ASSERT_EQ(rows(*sheet), 4);
    auto cell = std::dynamic_pointer_cast<QVTrackListCell>(sheet->tableView()->cellForRow({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->number()->text(), "2");
    EXPECT_EQ(cell->textLabel()->text(), "Track 1");
    EXPECT_EQ(cell->detailTextLabel()->text(), "by Artist 1");
    EXPECT_TRUE(cell->showTrackAnimation());
    EXPECT_TRUE(cell->isSelected());
    EXPECT_TRUE(cell->trackAnimation()->isAnimating());
    audio->setState(AudioState::Paused);
    advanceSeconds(0.1);
    EXPECT_TRUE(cell->isSelected());
    EXPECT_FALSE(cell->trackAnimation()->isAnimating());
    auto other = std::dynamic_pointer_cast<QVTrackListCell>(sheet->tableView()->cellForRow({0, 2}));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->showTrackAnimation());
}

struct RestrictedCase {
    const char* name;
    std::vector<int> positions;
    long long seconds; // the playing section is seconds / 100
    long rows;
    std::optional<long> placeholder;
    std::optional<long> currentRow;
};

class RestrictedSheetTest : public TracklistSheetTest, public ::testing::WithParamInterface<RestrictedCase> {};

TEST_P(RestrictedSheetTest, restricted_revealsUpToTheCurrentSection) {
    const auto& c = GetParam();
    auto sheet = open(setwaveWith(c.positions, true), c.seconds);
    EXPECT_EQ(sheet->currentRow(), c.currentRow);
    EXPECT_EQ(rows(*sheet), c.rows);
    EXPECT_EQ(sheet->placeholderRow(), c.placeholder);
    if (c.placeholder) {
        auto cell = sheet->tableView()->cellForRow({0, *c.placeholder});
        EXPECT_TRUE(std::dynamic_pointer_cast<player::KeepListeningCellTableViewCell>(cell));
        auto height = sheet->heightForRow(*sheet->tableView(), {0, *c.placeholder});
        ASSERT_TRUE(height);
        EXPECT_DOUBLE_EQ(*height, std::max(0.0, sheet->tableView()->frame().height() - 50.0 * *c.placeholder));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tracklists, RestrictedSheetTest,
    ::testing::Values(RestrictedCase{"thirdOfTen", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 250, 4, 3, 2},
                      RestrictedCase{"secondToLast", {1, 2, 3, 4}, 250, 3, std::nullopt, 2},
                      RestrictedCase{"sixth", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 550, 6, std::nullopt, 5},
                      // Gaps and disorder: the row is found by position, never past the list.
                      RestrictedCase{"gappedPositions", {1, 5, 9, 40}, 350, 4, std::nullopt, 3},
                      // The record keeps its own order; the row is the index of the playing entry.
                      RestrictedCase{"unorderedPositions", {3, 1, 2, 7, 9}, 150, 4, 3, 2},
                      RestrictedCase{"zeroBased", {0, 1, 2, 3, 4}, 50, 2, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TracklistSheetTest, restricted_withNothingPlayingHasNoRows) {
    auto setwave = setwaveWith({1, 2, 3}, true);
    player->sectionHelper().setSetwave(nullptr);
    setQueue({item(setwave->key())});
    auto root = std::make_shared<platform::ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto sheet = SectionListViewController::create(setwave, player);
    root->present(sheet, platform::ui::Animated::No);
    advanceSeconds(0.2);
    EXPECT_EQ(rows(*sheet), 0);
}

TEST_F(TracklistSheetTest, sheetForAnotherSetwave_marksNoRow) {
    auto setwave = setwaveWith({1, 2, 3}, false);
    auto sheet = open(setwave, 150, false);
    EXPECT_FALSE(sheet->showsCurrentItem());
    for (long row = 0; row < rows(*sheet); ++row) {
        auto cell = std::dynamic_pointer_cast<QVTrackListCell>(sheet->tableView()->cellForRow({0, row}));
        ASSERT_TRUE(cell);
        EXPECT_FALSE(cell->showTrackAnimation());
    }
}

TEST_F(TracklistSheetTest, closeButtonAndDimmingTap_dismissTheSheet) {
    auto setwave = setwaveWith({1, 2}, false);
    auto sheet = open(setwave, 50);
    ASSERT_TRUE(window->rootViewController()->presentedViewController());
    ASSERT_TRUE(driver->tap("tracklist_close_button"));
    advanceSeconds(0.6);
    EXPECT_FALSE(window->rootViewController()->presentedViewController());
    sheet = open(setwave, 50);
    ASSERT_TRUE(driver->tapAt({10, 10}));
    advanceSeconds(0.6);
    EXPECT_FALSE(window->rootViewController()->presentedViewController());
}

} // namespace
} // namespace quoravel::test
