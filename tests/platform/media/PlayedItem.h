#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace quoravel::test {

// What became of an item played until it ended or failed.
struct PlayedItem {
    std::shared_ptr<platform::MediaItem> item;
    bool ended = false;
    bool wasReady = false;
    // The furthest position seen while it played.
    double furthest = 0;

    std::string error() const { return item->error() ? item->error()->text() : std::string("no error"); }
};

// Plays `url` on `player` until the item ends or fails, then a moment
// longer, in which nothing else may be reported of it: an item that fails
// after passing for played to its end (or the other way round) fails the
// test. On the real clock of `fixture`'s loop.
inline PlayedItem playUntilSettled(RunLoopFixture& fixture, const std::shared_ptr<platform::MpvMediaPlayer>& player,
                                   const std::string& url) {
    using platform::MediaItem;
    using platform::MediaItemStatus;
    auto& center = platform::NotificationCenter::defaultCenter();
    PlayedItem played{.item = MediaItem::withURL(url)};
    auto end = center.addObserver(MediaItem::DidPlayToEndTimeNotification, played.item.get(),
                                  [&](const platform::Notification&) { played.ended = true; });
    auto status =
        center.addObserver(MediaItem::StatusDidChangeNotification, played.item.get(), [&](const platform::Notification&) {
            played.wasReady = played.wasReady || played.item->status() == MediaItemStatus::ReadyToPlay;
        });
    player->setRate(1);
    player->replaceCurrentItem(played.item);
    EXPECT_TRUE(fixture.waitUntil(
        [&] {
            played.furthest = std::max(played.furthest, player->currentTime().value_or(0));
            return played.ended || played.item->status() == MediaItemStatus::Failed;
        },
        std::chrono::seconds(60)));
    const bool endedFirst = played.ended;
    const auto statusFirst = played.item->status();
    fixture.loop().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(played.ended, endedFirst);
    EXPECT_EQ(played.item->status(), statusFirst);
    return played;
}

} // namespace quoravel::test
