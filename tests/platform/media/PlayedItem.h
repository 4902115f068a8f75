#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::test {

// What became of an item played until it ended or failed.
struct PlayedItem {
    std::shared_ptr<platform::MediaItem> item;
    bool ended = false;
    bool wasReady = false;
    // The furthest position seen while it played.
    double furthest = 0;
    // The player's clock when the item's failure was told: where what was
    // heard ends, and where a listener would resume.
    std::optional<double> failedAt;

    std::string error() const { return item->error() ? item->error()->text() : std::string("no error"); }
};

// Plays `url` on `player` until the item ends or fails (within `within`),
// then a moment longer, in which nothing else may be reported of it: an
// item that fails after passing for played to its end (or the other way
// round) fails the test. With `seekTo`, a listener's seek there as soon as
// it is ready. On the real clock of `fixture`'s loop.
//
// Untimed, the engine decodes as fast as it can and the clock's readings
// come as fast as the loop takes them: how far it was seen to get before a
// failure was told depends on the machine. Where an item failed is judged
// by `failedAt`, the clock the program settled on.
inline PlayedItem playUntilSettled(RunLoopFixture& fixture, const std::shared_ptr<platform::MpvMediaPlayer>& player,
                                   const std::string& url,
                                   std::chrono::seconds within = std::chrono::seconds(60),
                                   std::optional<double> seekTo = std::nullopt) {
    using platform::MediaItem;
    using platform::MediaItemStatus;
    auto& center = platform::NotificationCenter::defaultCenter();
    PlayedItem played{.item = MediaItem::withURL(url)};
    auto end = center.addObserver(MediaItem::DidPlayToEndTimeNotification, played.item.get(),
                                  [&](const platform::Notification&) { played.ended = true; });
    auto status =
        center.addObserver(MediaItem::StatusDidChangeNotification, played.item.get(), [&](const platform::Notification&) {
            if (!played.wasReady && played.item->status() == MediaItemStatus::ReadyToPlay && seekTo)
                player->seek(*seekTo, {});
            played.wasReady = played.wasReady || played.item->status() == MediaItemStatus::ReadyToPlay;
            if (played.item->status() == MediaItemStatus::Failed)
                played.failedAt = player->currentTime();
        });
    player->setRate(1);
    player->replaceCurrentItem(played.item);
    EXPECT_TRUE(fixture.waitUntil(
        [&] {
            played.furthest = std::max(played.furthest, player->currentTime().value_or(0));
            return played.ended || played.item->status() == MediaItemStatus::Failed;
        },
        within));
    const bool endedFirst = played.ended;
    const auto statusFirst = played.item->status();
    fixture.loop().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(played.ended, endedFirst);
    EXPECT_EQ(played.item->status(), statusFirst);
    // The engine reads on for a moment after it is stopped: the clock of a
    // failed item stays where it was when the failure was told.
    if (played.item->status() == MediaItemStatus::Failed) {
        EXPECT_EQ(player->currentTime(), played.failedAt);
    }
    return played;
}

// Whether `played` failed with its clock at `seconds` at the latest (none:
// nothing was heard): where a missing part begins, say, which the
// listener's clock never passes, nor a resume.
inline ::testing::AssertionResult failedBy(const PlayedItem& played, double seconds) {
    if (played.item->status() != platform::MediaItemStatus::Failed)
        return ::testing::AssertionFailure() << "the item did not fail";
    if (played.failedAt.value_or(0) > seconds)
        return ::testing::AssertionFailure() << "the clock read " << *played.failedAt << " when the failure was told";
    return ::testing::AssertionSuccess();
}

} // namespace quoravel::test
