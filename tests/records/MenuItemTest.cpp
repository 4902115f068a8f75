/*
 * Checks the mapping between seek restrictions and their raw strings, and how menu items are made
 * from a name and the play info a page supplies. The name alone decides the kind of item, and an
 * item for the queue also carries the play info along. Equality of items is tested separately,
 * because it looks at only part of what a queue item holds.
 */
#include "RecordSamples.h"

#include "records/SeekRestriction.h"
#include "records/SetwaveMenuItem.h"

#include <gtest/gtest.h>

using namespace quoravel;
using namespace quoravel::test;
using nlohmann::json;

TEST(SeekRestrictionTest, rawValuesAreExact) {
    EXPECT_EQ(seekRestrictionFromRaw("5_minute_seeks"), SeekRestriction::FiveMinuteSeeks);
    EXPECT_EQ(seekRestrictionFromRaw("forwards_only"), SeekRestriction::ForwardsOnly);
    EXPECT_EQ(seekRestrictionFromRaw("none"), SeekRestriction::None);
    // Matching is case-sensitive and does not trim, so a capital or a trailing space gives no
    // value.
    EXPECT_FALSE(seekRestrictionFromRaw("Forwards_only"));
    EXPECT_FALSE(seekRestrictionFromRaw("forwards_only "));
    // Value-initialising an enum gives the value zero, so None must stay the enumerator with that
    // value if the list is reordered.
    EXPECT_EQ(SeekRestriction{}, SeekRestriction::None);
    for (auto r : {SeekRestriction::ForwardsOnly, SeekRestriction::FiveMinuteSeeks, SeekRestriction::None})
        EXPECT_EQ(seekRestrictionFromRaw(rawValue(r)), r);
}

TEST(SetwaveMenuItemTest, namesMakeTheirItems_addToQueueCarriesWhatThePageGave) {
    auto url = platform::Url::parse("https://s.example.test/a.mp3");
    SetwaveMenuItem::PlayInfo full{"123", StreamInfo(std::nullopt, url), json{{"from", "page"}},
                                   SeekRestriction::ForwardsOnly};
    // Same id as above but without the two optional parts, to show that they are not needed for
    // making an item.
    SetwaveMenuItem::PlayInfo bare{"123", std::nullopt, std::nullopt, SeekRestriction::None};

    EXPECT_TRUE(SetwaveMenuItem::fromName("share", bare).isShare());
    EXPECT_TRUE(SetwaveMenuItem::fromName("listen_later", bare).isListenLater());
    // A wrong capital gives an unknown item, not a failure, even with complete play info.
    EXPECT_TRUE(SetwaveMenuItem::fromName("Share", full).isUnknown());
    auto bareQueued = SetwaveMenuItem::fromName("add_to_queue", bare);
    ASSERT_TRUE(bareQueued.addToQueue()) << "a page may leave out the stream info and the situation";
    EXPECT_EQ(bareQueued.addToQueue()->setwaveId, "123");
    EXPECT_FALSE(bareQueued.addToQueue()->streamInfo);
    // A situation left out arrives as JSON null in the item, whereas missing stream info stays an
    // empty optional.
    EXPECT_TRUE(bareQueued.addToQueue()->situation.is_null());
    EXPECT_EQ(bareQueued.addToQueue()->seekRestriction, SeekRestriction::None);
    auto queued = SetwaveMenuItem::fromName("add_to_queue", full);
    ASSERT_TRUE(queued.addToQueue());
    EXPECT_EQ(queued.addToQueue()->setwaveId, "123");
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(queued.addToQueue()->situation, (json{{"from", "page"}}));
    EXPECT_EQ(queued.addToQueue()->seekRestriction, SeekRestriction::ForwardsOnly);
    EXPECT_TRUE(SetwaveMenuItem().isUnknown());
}

TEST(SetwaveMenuItemTest, equality_addToQueueComparesIdAndStreamOnly) {
    auto url = platform::Url::parse("https://s.example.test/a.mp3");
    auto other = platform::Url::parse("https://s.example.test/b.mp3");
    SetwaveMenuItem a = SetwaveMenuItem::AddToQueue{"1", StreamInfo(url, std::nullopt), json{{"x", 1}}, SeekRestriction::None};
    // Differs from a in situation, in seek restriction and in which StreamInfo argument holds the
    // URL, yet must be equal: id "1" and the same URL are enough.
    SetwaveMenuItem b = SetwaveMenuItem::AddToQueue{"1", StreamInfo(std::nullopt, url), json{{"y", 2}},
                                                    SeekRestriction::ForwardsOnly};
    SetwaveMenuItem c = SetwaveMenuItem::AddToQueue{"2", StreamInfo(url, std::nullopt), json::object(), SeekRestriction::None};
    // Same id as a but another URL, so the stream alone makes them differ; c does the same for the
    // id.
    SetwaveMenuItem d = SetwaveMenuItem::AddToQueue{"1", StreamInfo(other, std::nullopt), json::object(), SeekRestriction::None};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_NE(a, SetwaveMenuItem(SetwaveMenuItem::Share{}));
    EXPECT_EQ(SetwaveMenuItem(SetwaveMenuItem::Share{}), SetwaveMenuItem(SetwaveMenuItem::Share{}));
    EXPECT_NE(SetwaveMenuItem(SetwaveMenuItem::Share{}), SetwaveMenuItem(SetwaveMenuItem::ListenLater{}));
}
