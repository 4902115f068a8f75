/*
 * Checks that records survive being written to JSON and read back. The main test takes a sample
 * setwave, applies one variation from a table, reads it, writes it, passes it through text and
 * reads it again, then compares the two field by field and the two written forms with each other.
 * The helpers compare nested records and treat two missing URLs as equal. The other tests fix
 * details of the written form: key escaping, times, restricted tracklists, setter changes, and
 * fields that are not written at all.
 */
#include "RecordSamples.h"

#include "records/Notifications.h"
#include "records/Pictures.h"
#include "records/Section.h"
#include "records/Setwave.h"
#include "records/Tag.h"
#include "records/User.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quoravel;
using namespace quoravel::test;
using nlohmann::json;

namespace {

// Keeps a missing URL apart from one with empty text, while two missing ones compare equal.
std::optional<std::string> text(const std::optional<platform::Url>& u) {
    return u ? std::optional<std::string>(u->absoluteString()) : std::nullopt;
}

// Leaves out followers, city, country, biography and the current-user flag: the written form of a
// user does not carry them, so they would differ after a round trip.
void expectSameUser(const User& a, const User& b) {
    EXPECT_EQ(text(a.url()), text(b.url()));
    EXPECT_EQ(a.username(), b.username());
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.key(), b.key());
    EXPECT_EQ(a.pictures().key(), b.pictures().key());
    for (auto size : allPictureSizes)
        EXPECT_EQ(text(a.pictures().urlForSize(size)), text(b.pictures().urlForSize(size)));
    EXPECT_EQ(a.following(), b.following());
}

void expectSameSection(const Section& a, const Section& b) {
    EXPECT_EQ(a.position(), b.position());
    EXPECT_EQ(a.startTime(), b.startTime());
    // Must be fatal, since the code below opens b's chapter or track on the strength of a's type.
    // An ASSERT leaves only this helper, not the calling test, and needs the void return type.
    ASSERT_EQ(a.type().index(), b.type().index());
    if (a.chapter()) {
        EXPECT_EQ(a.chapter()->name(), b.chapter()->name());
        // A chapter has no track, so the dereferences below must not be reached.
        return;
    }
    const Track &ta = *a.track(), &tb = *b.track();
    EXPECT_EQ(text(ta.url()), text(tb.url()));
    EXPECT_EQ(ta.name(), tb.name());
    EXPECT_EQ(ta.key(), tb.key());
    EXPECT_EQ(ta.slug(), tb.slug());
    EXPECT_EQ(text(ta.artist().url()), text(tb.artist().url()));
    EXPECT_EQ(ta.artist().name(), tb.artist().name());
    EXPECT_EQ(ta.artist().key(), tb.artist().key());
    EXPECT_EQ(ta.artist().slug(), tb.artist().slug());
}

void expectSameSetwave(const Setwave& a, const Setwave& b) {
    EXPECT_EQ(a.info(), b.info());
    EXPECT_EQ(a.playCount(), b.playCount());
    EXPECT_EQ(a.key(), b.key());
    EXPECT_EQ(a.createdTime(), b.createdTime());
    EXPECT_EQ(a.audioLength(), b.audioLength());
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(text(a.url()), text(b.url()));
    // The sizes are asserted before the loop because it indexes b with a's range; the sections
    // below do the same.
    ASSERT_EQ(a.tags().size(), b.tags().size());
    for (size_t i = 0; i < a.tags().size(); ++i) {
        EXPECT_EQ(text(a.tags()[i].url()), text(b.tags()[i].url()));
        EXPECT_EQ(a.tags()[i].name(), b.tags()[i].name());
        EXPECT_EQ(a.tags()[i].key(), b.tags()[i].key());
    }
    ASSERT_EQ(a.sections().size(), b.sections().size());
    for (size_t i = 0; i < a.sections().size(); ++i)
        expectSameSection(*a.sections()[i], *b.sections()[i]);
    EXPECT_EQ(a.pictures().key(), b.pictures().key());
    for (auto size : allPictureSizes)
        EXPECT_EQ(text(a.pictures().urlForSize(size)), text(b.pictures().urlForSize(size)));
    expectSameUser(*a.user(), *b.user());
    EXPECT_EQ(a.favorited(), b.favorited());
    EXPECT_EQ(a.reposted(), b.reposted());
    EXPECT_EQ(a.isListenLater(), b.isListenLater());
    EXPECT_EQ(a.soundExchangeRestrictions(), b.soundExchangeRestrictions());
    EXPECT_EQ(a.picturePrimaryColor(), b.picturePrimaryColor());
}

struct Variant {
    const char* name;
    std::function<void(json&)> change;
};

// Each row changes a fresh sample in one respect. The percent rows catch a key written back
// unescaped: "/dj/100%25-vinyl/" is read as "/dj/100%-vinyl/", and "%-v" could not be decoded the
// next time. The flag row uses 1 and 2.5, both of which are read as true.
const Variant variants[] = {
    {"as the service sends it", [](json&) {}},
    {"url that does not parse", [](json& j) { j["url"] = "https://www.example.test/a set/"; }},
    {"empty url", [](json& j) { j["url"] = ""; }},
    {"picture size that does not parse", [](json& j) { j["pictures"]["large"] = "not a url at all"; }},
    {"key holding an escaped percent sign", [](json& j) { j["key"] = "/dj/100%25-vinyl/"; }},
    {"key holding escaped spaces", [](json& j) { j["key"] = "/dj/a%20b/"; }},
    {"tag with unparsable url and escaped percent key",
     [](json& j) { j["tags"][0]["url"] = "::"; j["tags"][0]["key"] = "/discover/50%25/"; }},
    {"track and artist with unparsable urls",
     [](json& j) {
         j["sections"][0]["track"]["url"] = "bad url";
         j["sections"][0]["track"]["artist"]["url"] = "";
         // "%2525" decodes once to "%25". Written as it stands, it would decode again to "%" on
         // the second reading, so the percent sign must be escaped on writing.
         j["sections"][0]["track"]["key"] = "/t/%2525/";
     }},
    {"uploader with unparsable url and pictures",
     [](json& j) {
         j["user"]["url"] = "";
         j["user"]["pictures"]["small"] = "sm all";
         j["user"]["key"] = "/50%25/";
     }},
    {"on the listen-later list", [](json& j) { j["is_listen_later"] = true; }},
    {"restricted tracklist",
     [](json& j) {
         // A restricted setwave keeps its tracks under the second key, with the plain list empty.
         // The copy has to be taken before the list is cleared.
         j["soundexchange_sections"] = j["sections"];
         j["sections"] = json::array();
     }},
    {"restricted, empty", [](json& j) { j["sections"] = json::array(); j["soundexchange_sections"] = json::array(); }},
    {"zero-padded created time", [](json& j) { j["created_time"] = "2016-03-07T09:05:02Z"; }},
    {"no optional keys",
     [](json& j) {
         for (const char* k : {"created_time", "audio_length", "favorited", "reposted", "is_listen_later",
                               "picture_primary_color"})
             j.erase(k);
     }},
    {"all flags", [](json& j) { j["favorited"] = 1; j["reposted"] = 2.5; j["is_listen_later"] = true; }},
};

} // namespace

TEST(RoundTripTest, setwaveWrittenAndReadBack_isTheSameSetwave) {
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        auto j = sampleSetwave();
        v.change(j);
        auto first = Setwave::fromJson(j);
        ASSERT_TRUE(first) << first.error().text();
        // May differ from the input, as the created time shows, so it is compared below with the
        // second writing and not with j.
        auto written = (*first)->jsonObject();
        // Through text, as the API cache stores it.
        auto second = Setwave::fromJson(json::parse(written.dump(2)));
        ASSERT_TRUE(second) << second.error().text() << "\n" << written.dump(2);
        expectSameSetwave(**first, **second);
        // Writing what was read back must give the same JSON, so repeated storing does not change
        // a record bit by bit.
        EXPECT_EQ((*second)->jsonObject(), written) << "the written form is stable";
    }
}

TEST(RoundTripTest, createdTimeWritten_dropsLeadingZerosAndReadsToTheSameInstant) {
    auto s = *Setwave::fromJson(sampleSetwave());
    // The month keeps its zero while day, hour, minute and second lose theirs: 07T09:05:02 becomes
    // 7T9:5:2. The reader must accept this short form, or stored setwaves could not be read back.
    EXPECT_EQ(s->jsonObject()["created_time"], "2016-03-7T9:5:2Z");
}

TEST(RoundTripTest, restrictedSetwave_keepsItsRightsFlagAndItsTracklist) {
    auto j = sampleSetwave();
    j["soundexchange_sections"] = j["sections"];
    j["sections"] = json::array();
    auto s = *Setwave::fromJson(j);
    auto written = s->jsonObject();
    // The empty plain list is written next to the restricted one, not left out.
    EXPECT_EQ(written["sections"], json::array());
    EXPECT_EQ(written["soundexchange_sections"].size(), 2u);
    // A false flag is written out too, although the reader would accept its absence.
    EXPECT_EQ(written["is_listen_later"], false);
}

TEST(RoundTripTest, setterChangesAreWrittenAndReadBack) {
    auto s = *Setwave::fromJson(sampleSetwave());
    s->setUrl(platform::Url::parse("https://www.example.test/moved/"));
    // 31,536,000 seconds, or 365 days. The value is in whole seconds because the written time has
    // no smaller unit.
    s->setCreatedTime(platform::WallTime(std::chrono::seconds(86400 * 365)));
    s->setPicturePrimaryColor(std::nullopt);
    auto back = Setwave::fromJson(s->jsonObject());
    ASSERT_TRUE(back) << back.error().text();
    expectSameSetwave(*s, **back);

    // The setter takes the decoded key. Writing escapes the percent sign, and reading undoes it,
    // so 100% becomes 100%25 and then 100% again.
    s->setKey("/now/100%/");
    EXPECT_EQ(s->jsonObject()["key"], "/now/100%25/");
    auto renamed = Setwave::fromJson(s->jsonObject());
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)->key(), "/now/100%/");
}

TEST(RoundTripTest, userWrittenAndReadBack_keepsWhatIsWrittenAndDefaultsTheRest) {
    auto u = *User::fromJson(sampleUser());
    EXPECT_EQ(u->followers(), 1234);
    auto written = u->jsonObject();
    // These fields are read from the service but not written, so after a round trip they take
    // their defaults: no followers, no texts, not the current user.
    for (const char* k : {"follower_count", "city", "country", "biog", "is_current_user"})
        EXPECT_FALSE(written.contains(k)) << k;
    auto back = User::fromJson(written);
    ASSERT_TRUE(back);
    expectSameUser(*u, **back);
    EXPECT_EQ((*back)->followers(), 0);
    EXPECT_FALSE((*back)->city() || (*back)->country() || (*back)->biog());
    EXPECT_FALSE((*back)->isCurrentUser());
}

TEST(RoundTripTest, chapterSection_writesExactlyItsKeys) {
    auto s = *Section::fromJson(sampleChapterSection(3, std::nullopt));
    // Compares the whole object, so a start_time written as null for a chapter without one would
    // fail.
    EXPECT_EQ(s->jsonObject(), (json{{"section_type", "chapter"}, {"chapter", "Intro"}, {"position", 3}}));
    auto zero = *Section::fromJson(sampleChapterSection(3, 0));
    // Zero is a real start time, not a missing one, and must be written.
    EXPECT_EQ(zero->startTime(), 0);
    EXPECT_EQ(zero->jsonObject()["start_time"], 0);
}

TEST(RoundTripTest, trackKeyIsDecoded_artistKeyStaysAsReceived) {
    auto s = *Section::fromJson(sampleTrackSection(0, std::nullopt));
    EXPECT_EQ(s->track()->key(), "/track/t one/");
    EXPECT_EQ(s->track()->artist().key(), "/artist/a%20b/");
    auto written = s->jsonObject();
    // The decoded space is written plainly. That still reads back the same, since decoding leaves
    // a space alone; only a percent sign needs escaping.
    EXPECT_EQ(written["track"]["key"], "/track/t one/");
    // The artist's key is neither decoded on reading nor escaped on writing, so %20 passes through
    // both ways.
    EXPECT_EQ(written["track"]["artist"]["key"], "/artist/a%20b/");
}

TEST(RoundTripTest, tagAndPictures_readBackFromTheirWrittenForm) {
    json tagJson = {{"url", ""}, {"name", "Drum & Bass"}, {"key", "/discover/drum%20%26%20bass/"}};
    auto tag = *Tag::fromJson(tagJson);
    EXPECT_FALSE(tag.url());
    // %20%26%20 decodes to a space, an ampersand and a space.
    EXPECT_EQ(tag.key(), "/discover/drum & bass/");
    auto tagBack = Tag::fromJson(tag.jsonObject());
    ASSERT_TRUE(tagBack);
    EXPECT_EQ(tagBack->key(), tag.key());

    RecordExtras owner;
    owner.key = "/owner/";
    auto picturesJson = samplePictures();
    auto pictures = *Pictures::fromJson(picturesJson, owner);
    // The owner's key does not show up in the written pictures, so whoever reads them back has to
    // supply it again.
    EXPECT_EQ(pictures.jsonObject(), picturesJson);
}

TEST(RoundTripTest, pictureWithUnparsableText_hasNoUrlButKeepsItsText) {
    RecordExtras owner;
    owner.key = "/owner/";
    auto j = samplePictures();
    j["large"] = "no url";
    auto p = *Pictures::fromJson(j, owner);
    EXPECT_FALSE(p.urlForSize(PictureSize::Large));
    EXPECT_TRUE(p.urlForSize(PictureSize::Medium));
    // Works only because the unparsable text of Large is written back, as the reader wants every
    // size.
    EXPECT_TRUE(Pictures::fromJson(p.jsonObject(), owner));
}

TEST(RoundTripTest, otherRecords_ignoreExtras) {
    RecordExtras withKey;
    withKey.key = "/x/";
    auto a = Tag::fromJson(sampleSetwave()["tags"][0], withKey);
    auto b = Tag::fromJson(sampleSetwave()["tags"][0]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->jsonObject(), b->jsonObject());
    auto ua = User::fromJson(sampleUser(), withKey);
    ASSERT_TRUE(ua);
    // The user hands its own key to its pictures; the "/x/" given from outside does not reach
    // them.
    EXPECT_EQ((*ua)->pictures().key(), "/dj-one/");
}

TEST(NotificationsTest, readsBothCountersOrNothing) {
    // Zero is a valid count, not a sign of absence, and the unrelated "x" is ignored.
    auto both = Notifications::fromJson({{"new_upload_notifications", 0}, {"other_notifications", 0}, {"x", 1}});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->newUploadNotifications(), 0);
    EXPECT_EQ(both->otherNotifications(), 0);
    EXPECT_FALSE(Notifications::fromJson({{"new_upload_notifications", 3}}));
    // The text "4" is not taken for a number, and one bad counter discards the good one as well.
    EXPECT_FALSE(Notifications::fromJson({{"new_upload_notifications", 3}, {"other_notifications", "4"}}));
}
