/*
 * Drives a `ScriptedMediaPlayer` by hand, with no media behind it: a test makes its item ready,
 * moves the clock, finishes seeks, or ends and fails the item, then checks what callers and
 * observers were told. The fixture puts one item in the player and records that item's status
 * changes and ends. Completions the player itself gives for abandoned seeks are read after
 * `drain()`, while the scripted steps take effect within the call.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using platform::MediaItem;
using platform::MediaItemStatus;
using platform::NotificationCenter;
using platform::ScriptedMediaPlayer;

class ScriptedMediaPlayerTest : public RunLoopFixture {
protected:
    ScriptedMediaPlayerTest() {
        player_.replaceCurrentItem(item_);
        statusObserver_ = NotificationCenter::defaultCenter().addObserver(
            MediaItem::StatusDidChangeNotification, item_.get(),
            [this](const platform::Notification&) { statuses_.push_back(item_->status()); });
        endObserver_ = NotificationCenter::defaultCenter().addObserver(
            MediaItem::DidPlayToEndTimeNotification, item_.get(), [this](const platform::Notification&) { ++ends_; });
    }

    ScriptedMediaPlayer player_;
    // Initialised before the constructor's body runs, so the item exists when it is handed to the
    // player and observed.
    std::shared_ptr<MediaItem> item_ = MediaItem::withURL("https://example.invalid/a.m3u8");
    std::vector<MediaItemStatus> statuses_;
    int ends_ = 0;
    // Declared after the vector and the count that the callbacks write to, so the tokens are
    // destroyed before them.
    platform::ObserverToken statusObserver_;
    platform::ObserverToken endObserver_;
};

TEST_F(ScriptedMediaPlayerTest, seek_replacedBySecond_firstCompletesUnfinishedOnLaterTurn) {
    player_.makeItemReady(1800);
    std::vector<std::pair<int, bool>> done;
    player_.seek(600, [&](bool finished) { done.emplace_back(1, finished); });
    player_.seek(900, [&](bool finished) { done.emplace_back(2, finished); });
    // Replacing a seek must not call the first handler from inside the second `seek`, where the
    // caller may be halfway through its own change of state.
    EXPECT_TRUE(done.empty());
    drain();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::make_pair(1, false));
    EXPECT_EQ(player_.runningSeekTarget(), std::optional<double>(900));

    // Finishing the running seek calls its handler at once, with no drain, and moves the clock to
    // its target, 900. With none left running, the next call returns false.
    EXPECT_TRUE(player_.completeSeek(true));
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1], std::make_pair(2, true));
    EXPECT_EQ(player_.currentTime(), std::optional<double>(900));
    EXPECT_FALSE(player_.completeSeek(true));
}

TEST_F(ScriptedMediaPlayerTest, seek_itemNotReadyOrReplaced_completesUnfinished) {
    std::vector<bool> done;
    player_.seek(10, [&](bool finished) { done.push_back(finished); });
    // An item that is not ready starts no seek, yet the request is still recorded and its handler
    // still gets false.
    EXPECT_FALSE(player_.hasRunningSeek());
    player_.makeItemReady(100);
    player_.seek(20, [&](bool finished) { done.push_back(finished); });
    player_.replaceCurrentItem(MediaItem::withURL("https://example.invalid/b.mp3"));
    drain();
    EXPECT_EQ(done, (std::vector<bool>{false, false}));
    EXPECT_EQ(player_.seekRequests(), (std::vector<double>{10, 20}));
}

TEST_F(ScriptedMediaPlayerTest, clock_movesOnlyWhileReadyAndPlaying) {
    player_.setRate(1);
    player_.advanceClock(5);
    EXPECT_EQ(player_.currentTime(), std::optional<double>(0)); // not ready yet
    player_.makeItemReady(10);
    player_.advanceClock(4);
    player_.setRate(0);
    player_.advanceClock(4);
    EXPECT_EQ(player_.currentTime(), std::optional<double>(4));
    player_.setRate(1);
    // The clock stands at 4, as the 5 before ready and the 4 at rate 0 were not counted; 4 + 30
    // would be 34, so it stops at the length, 10.
    player_.advanceClock(30);
    EXPECT_EQ(player_.currentTime(), std::optional<double>(10)); // never past the end
    player_.setCurrentTime(std::nullopt);
    EXPECT_FALSE(player_.currentTime().has_value());
    EXPECT_EQ(player_.rateRequests(), (std::vector<double>{1, 0, 1}));
}

TEST_F(ScriptedMediaPlayerTest, steps_postStatusOnceAndEndWithRateZero) {
    player_.makeItemReady(120);
    // Making a ready item ready again changes nothing, so only one status may be posted.
    player_.makeItemReady(120);
    EXPECT_EQ(statuses_, (std::vector<MediaItemStatus>{MediaItemStatus::ReadyToPlay}));
    player_.setRate(1);
    player_.playToEnd();
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(player_.rate(), 0);
    EXPECT_EQ(player_.currentTime(), std::optional<double>(120));

    player_.failItem(platform::Error(MediaItem::ErrorDomain, MediaItem::LoadingFailed, "gone"));
    EXPECT_EQ(statuses_.back(), MediaItemStatus::Failed);
    ASSERT_TRUE(item_->error().has_value());
    EXPECT_EQ(item_->error()->description, "gone");
}

} // namespace
} // namespace quoravel::test
