/*
 * Checks which fields tags, artists, tracks, sections and users insist on, and what happens when
 * these are missing, null or of the wrong type. A table pairs each record type with a readable
 * sample and its required keys, and one test damages the keys in turn. Further tests cover keys
 * with broken percent escapes, the section type and start time, and the difference between a
 * user's optional and tolerant fields.
 */
#include "RecordSamples.h"

#include "records/Artist.h"
#include "records/Section.h"
#include "records/Tag.h"
#include "records/Track.h"
#include "records/User.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quoravel;
using namespace quoravel::test;
using nlohmann::json;

namespace {

// Hides the record type behind a yes-or-no function, so that one loop can serve types whose
// fromJson results differ.
struct Reader {
    const char* name;
    std::function<bool(const json&)> reads;
    json sample;
    std::vector<const char*> required;
};

template <class T>
std::function<bool(const json&)> reader() {
    // Only success is kept; the explicit bool works for any result type that can be tested,
    // whether it holds a value or a pointer.
    return [](const json& j) { return bool(T::fromJson(j)); };
}

std::vector<Reader> readers() {
    auto track = sampleTrackSection(0, std::nullopt)["track"];
    // "track" is required of the Section sample because its section_type is "track"; a chapter
    // section has "chapter" in its place.
    return {
        {"Tag", reader<Tag>(), sampleSetwave()["tags"][0], {"url", "name", "key"}},
        {"Artist", reader<Artist>(), track["artist"], {"url", "name", "key", "slug"}},
        {"Track", reader<Track>(), track, {"artist", "url", "name", "key", "slug"}},
        {"Section", reader<Section>(), sampleTrackSection(0, 5), {"section_type", "track", "position"}},
        {"User", reader<User>(), sampleUser(), {"url", "username", "name", "key", "pictures"}},
    };
}

} // namespace

TEST(RequiredFieldsTest, eachRequiredKeyMissingNullOrMistyped_makesTheRecordUnreadable) {
    for (const auto& r : readers()) {
        SCOPED_TRACE(r.name);
        // The untouched sample must be readable first, or the refusals below would prove nothing
        // about the key.
        ASSERT_TRUE(r.reads(r.sample));
        EXPECT_FALSE(r.reads(json::array()));
        EXPECT_FALSE(r.reads(json(nullptr)));
        for (const char* key : r.required) {
            SCOPED_TRACE(key);
            auto j = r.sample;
            j.erase(key);
            EXPECT_FALSE(r.reads(j));
            // The key was erased above, so this assignment puts it back with a null.
            j[key] = nullptr;
            EXPECT_FALSE(r.reads(j));
            // An array is the wrong type for each required field here, whether it wants text, a
            // number or a dictionary.
            j[key] = json::array({1});
            EXPECT_FALSE(r.reads(j));
        }
        auto extra = r.sample;
        extra["unrelated"] = {{"x", 1}};
        EXPECT_TRUE(r.reads(extra)) << "extra keys change nothing";
    }
}

TEST(RequiredFieldsTest, keysThatDoNotDecode_makeTheRecordUnreadable_artistKeepsItsKeyAsIs) {
    // In turn: no hex digits, one digit before the slash, no digit at all, and a lone C3, which
    // opens a two-byte UTF-8 sequence that never ends.
    for (const char* bad : {"/a%zz/", "/a%2/", "/a%/", "/a%C3/"}) {
        SCOPED_TRACE(bad);
        auto tag = sampleSetwave()["tags"][0];
        tag["key"] = bad;
        EXPECT_FALSE(Tag::fromJson(tag));
        auto user = sampleUser();
        user["key"] = bad;
        EXPECT_FALSE(User::fromJson(user));
        auto track = sampleTrackSection(0, std::nullopt)["track"];
        track["key"] = bad;
        EXPECT_FALSE(Track::fromJson(track));
        // The track's own key is made good again, so only the artist's bad key is on trial, and it
        // must come through unchanged.
        track["key"] = "/t/";
        track["artist"]["key"] = bad;
        auto read = Track::fromJson(track);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->artist().key(), bad);
    }
}

TEST(RequiredFieldsTest, sectionTypeAndStartTime) {
    struct Row {
        const char* name;
        std::function<void(json&)> change;
        bool readable;
    };
    // The start time follows the optional rule: absent is fine, null or text is not. The type is
    // matched exactly, so "TRACK" is refused like an unknown word.
    const Row rows[] = {
        {"chapter", [](json& j) { j = sampleChapterSection(2, std::nullopt); }, true},
        {"chapter name a number", [](json& j) { j = sampleChapterSection(2, 1); j["chapter"] = 3; }, false},
        {"type in capitals", [](json& j) { j["section_type"] = "TRACK"; }, false},
        {"unknown type", [](json& j) { j["section_type"] = "jingle"; }, false},
        {"start time null", [](json& j) { j["start_time"] = nullptr; }, false},
        {"start time text", [](json& j) { j["start_time"] = "5"; }, false},
        {"start time absent", [](json& j) { j.erase("start_time"); }, true},
        {"position 2.9", [](json& j) { j["position"] = 2.9; }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new sample for each row, because change edits it in place and the chapter rows replace
        // it outright.
        auto j = sampleTrackSection(0, 5);
        row.change(j);
        EXPECT_EQ(bool(Section::fromJson(j)), row.readable);
    }
    auto truncated = sampleTrackSection(0, 5);
    truncated["position"] = 2.9;
    // The fraction is cut off, not rounded: 2.9 becomes 2. The outer star opens the result, and
    // the arrow goes through the pointer it holds.
    EXPECT_EQ((*Section::fromJson(truncated))->position(), 2);
}

TEST(UserTest, optionalAndTolerantFields) {
    struct Row {
        const char* name;
        std::function<void(json&)> change;
        bool readable;
    };
    // Following, follower count, city and country may be absent but not null or mistyped. The
    // biography and the current-user flag are tolerant, so a bad value there costs only that
    // value.
    const Row rows[] = {
        {"following as text", [](json& j) { j["following"] = "yes"; }, false},
        {"city null", [](json& j) { j["city"] = nullptr; }, false},
        {"country a number", [](json& j) { j["country"] = 1; }, false},
        {"follower count as text", [](json& j) { j["follower_count"] = "1234"; }, false},
        {"biog null", [](json& j) { j["biog"] = nullptr; }, true},
        {"is current user as text", [](json& j) { j["is_current_user"] = "true"; }, true},
        {"no optional keys",
         [](json& j) {
             for (const char* k : {"following", "follower_count", "city", "country", "biog", "is_current_user"})
                 j.erase(k);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto j = sampleUser();
        row.change(j);
        EXPECT_EQ(bool(User::fromJson(j)), row.readable);
    }
    auto j = sampleUser();
    // Text is never taken for a Boolean, so "true" falls back to false and the user is still read.
    j["is_current_user"] = "true";
    j["biog"] = nullptr;
    j["key"] = "/dj%20one/";
    auto u = *User::fromJson(j);
    EXPECT_FALSE(u->isCurrentUser());
    EXPECT_FALSE(u->biog());
    EXPECT_EQ(u->key(), "/dj one/");
    // The written key is the decoded one; a space is not escaped again.
    EXPECT_EQ(u->jsonObject()["key"], "/dj one/");
    EXPECT_EQ(u->followers(), 1234);
    // Numbers count as Booleans, so 1 reads as true where the text "true" did not.
    j["is_current_user"] = 1;
    EXPECT_TRUE((*User::fromJson(j))->isCurrentUser());
}

TEST(UserTest, urlThatDoesNotParse_givesNoUrlButItsTextIsWrittenBack) {
    auto j = sampleUser();
    j["url"] = "";
    auto u = *User::fromJson(j);
    EXPECT_FALSE(u->url());
    // The reader needs the url member as text but does not need it to parse. Leaving it out when
    // there is no URL would make the written user unreadable.
    EXPECT_EQ(u->jsonObject()["url"], "") << "written so that the reader, which requires it, reads it back";
    EXPECT_TRUE(User::fromJson(u->jsonObject()));
}
