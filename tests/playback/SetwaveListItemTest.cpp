/*
 * Checks how a queue entry is read from JSON and written back. The reader takes a wrapped form and
 * a flat one, and returns null if a value is missing or has the wrong type. Keys are
 * percent-decoded on the way in, whether the entry comes from JSON or from make.
 */
#include "playback/SetwaveListItem.h"

#include <gtest/gtest.h>

using namespace quoravel;
using json = nlohmann::json;

TEST(SetwaveListItem, reader_wrappedAndFlatForms) {
    auto wrapped = SetwaveListItem::initWithJson(
        {{"setwave", {{"key", "/u/show/"}, {"id", 42}, {"seek_restriction", "forwards_only"}}},
         {"promoted", true},
         {"situation", {{"type", "queue"}}}});
    ASSERT_NE(wrapped, nullptr);
    // The id arrives as a number and is held as text.
    EXPECT_EQ(wrapped->setwaveId, "42");
    EXPECT_TRUE(wrapped->promoted);
    EXPECT_EQ(json(wrapped->situation), (json{{"type", "queue"}}));
    EXPECT_EQ(wrapped->seekRestriction(), SeekRestriction::ForwardsOnly);

    auto flat = SetwaveListItem::initWithJson({{"key", "/u/s/"}, {"id", 7}, {"up_next", true}, {"pref", "p"}});
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->setwaveId, "7");
    EXPECT_FALSE(flat->promoted);
    // A flat entry has no situation object, so one is made from pref; up_next does not end up in
    // it.
    EXPECT_EQ(json(flat->situation), (json{{"pref", "p"}}));
}

TEST(SetwaveListItem, reader_refusesMistypedRequiredValues) {
    // In order: an id given as text, no key, a wrapped entry without promoted, a situation that is
    // no object, a broken percent escape, and a name that is no string.
    const json bad[] = {
        {{"key", "/a/"}, {"id", "7"}},
        {{"id", 7}},
        {{"setwave", {{"key", "/a/"}, {"id", 7}}}},
        {{"key", "/a/"}, {"id", 7}, {"situation", "x"}},
        {{"key", "/a/%zz/"}, {"id", 7}},
        {{"key", "/a/"}, {"id", 7}, {"name", 3}},
    };
    for (const auto& j : bad)
        EXPECT_EQ(SetwaveListItem::initWithJson(j), nullptr) << j.dump();
}

TEST(SetwaveListItem, key_isPercentDecodedExactlyOnce) {
    struct Case {
        const char* given;
        // The last case tells one decoding from two: "100%2525" becomes "100%25", and a second
        // pass would turn it into "100%".
        const char* stored;
    } cases[] = {
        {"/u/caf%C3%A9/", "/u/caf\xC3\xA9/"},
        {"/u/plain/", "/u/plain/"},
        {"/u/100%2525/", "/u/100%25/"},
    };
    for (const auto& c : cases) {
        auto item = SetwaveListItem::initWithJson({{"key", c.given}, {"id", 1}});
        ASSERT_NE(item, nullptr) << c.given;
        EXPECT_EQ(item->setwaveKey, c.stored) << c.given;
        EXPECT_EQ(SetwaveListItem::make(std::nullopt, "1", c.given)->setwaveKey, c.stored) << c.given;
    }
}

TEST(SetwaveListItem, writers) {
    auto item = SetwaveListItem::make(std::nullopt, "42", "/a/");
    auto j = item->jsonObject();
    EXPECT_EQ(j, (json{{"promoted", false}, {"setwave", {{"key", "/a/"}, {"situation", json::object()}, {"id", "42"}}}}));
    // The sync form is just the pair of id and situation, without key or promoted.
    EXPECT_EQ(item->encodeToSyncJsonObject(), json::array({"42", json::object()}));
}
