#include "RecordSamples.h"

#include "records/QuoravelError.h"
#include "records/Setwave.h"
#include "records/SetwaveUpdate.h"

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace quoravel;
using namespace quoravel::test;
using nlohmann::json;

namespace {

std::shared_ptr<Setwave> read(const json& j) {
    auto r = Setwave::fromJson(j);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : nullptr;
}

// Records every notification of one name on the default centre.
struct Heard {
    explicit Heard(const char* name)
        : token(platform::NotificationCenter::defaultCenter().addObserver(
              name, nullptr, [this](const platform::Notification& n) {
                  notices.push_back(n.retained);
                  withUserInfo += n.userInfo.has_value();
              })) {}
    std::vector<std::shared_ptr<platform::Object>> notices;
    int withUserInfo = 0;
    platform::ObserverToken token;
};

} // namespace

TEST(SetwaveTest, readsEveryField) {
    auto s = read(sampleSetwave());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info(), "A long night.");
    EXPECT_EQ(s->playCount(), 42);
    EXPECT_EQ(s->key(), "/dj-one/night-set/");
    ASSERT_TRUE(s->createdTime());
    EXPECT_EQ(platform::DateFormat::secondsSince1970(*s->createdTime()), 1457341502);
    EXPECT_EQ(s->audioLength(), 3600);
    ASSERT_TRUE(s->url());
    EXPECT_EQ(s->url()->absoluteString(), "https://www.example.test/dj-one/night-set/");
    ASSERT_EQ(s->tags().size(), 1u);
    EXPECT_EQ(s->tags()[0].name(), "House");
    ASSERT_EQ(s->sections().size(), 2u);
    EXPECT_TRUE(s->sections()[0]->track());
    EXPECT_TRUE(s->sections()[1]->chapter());
    EXPECT_EQ(s->pictures().key(), "/dj-one/night-set/");
    EXPECT_FALSE(s->favorited());
    EXPECT_TRUE(s->reposted());
    EXPECT_FALSE(s->isListenLater());
    EXPECT_FALSE(s->soundExchangeRestrictions());
    EXPECT_EQ(s->picturePrimaryColor(), HexColor(0x1a, 0x2b, 0x3c));
    ASSERT_TRUE(s->user());
    EXPECT_EQ(s->user()->key(), "/dj-one/");
    EXPECT_TRUE(s->timestamped());
}

TEST(SetwaveTest, missingRequiredKey_isUnreadableAsAWhole) {
    for (const char* key : {"description", "play_count", "key", "name", "url", "tags", "sections", "pictures", "user"}) {
        SCOPED_TRACE(key);
        auto j = sampleSetwave();
        j.erase(key);
        auto r = Setwave::fromJson(j);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), QuoravelError::JSON::failedToCast());
        j[key] = nullptr;
        EXPECT_FALSE(Setwave::fromJson(j)) << "null counts as missing";
    }
}

TEST(SetwaveTest, optionalKeysAbsent_takeTheirDefaults) {
    auto j = sampleSetwave();
    for (const char* key : {"created_time", "audio_length", "favorited", "reposted", "is_listen_later", "picture_primary_color"})
        j.erase(key);
    auto s = read(j);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->createdTime());
    EXPECT_EQ(s->audioLength(), 0);
    EXPECT_FALSE(s->favorited() || s->reposted() || s->isListenLater());
    EXPECT_FALSE(s->picturePrimaryColor());
}

TEST(SetwaveTest, flagValues_followTheReadingRule) {
    struct Row {
        json value;
        bool readable;
        bool favorited;
    };
    const Row rows[] = {{1, true, true}, {true, true, true}, {0, true, false}, {"1", false, false}, {nullptr, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.dump());
        auto j = sampleSetwave();
        j["favorited"] = row.value;
        auto r = Setwave::fromJson(j);
        ASSERT_EQ(bool(r), row.readable);
        if (r) {
            EXPECT_EQ((*r)->favorited(), row.favorited);
        }
    }
}

TEST(SetwaveTest, restrictedTracklist_tableOfCases) {
    struct Row {
        const char* name;
        json sections;
        json restricted;  // discarded: absent
        bool readable;
        size_t count;
        bool restrictions;
    };
    const json none(json::value_t::discarded);
    const Row rows[] = {
        {"empty sections, two restricted", json::array(), {sampleChapterSection(0, 0), sampleChapterSection(1, 9)}, true, 2, true},
        {"empty sections, empty restricted", json::array(), json::array(), true, 0, true},
        {"empty sections, restricted is text", json::array(), "x", false, 0, false},
        {"empty sections, restricted is null", json::array(), nullptr, false, 0, false},
        {"one section, restricted ignored", {sampleChapterSection(0, 0)}, "x", true, 1, false},
        {"empty sections, none restricted", json::array(), none, true, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto j = sampleSetwave();
        j["sections"] = row.sections;
        if (!row.restricted.is_discarded())
            j["soundexchange_sections"] = row.restricted;
        auto r = Setwave::fromJson(j);
        ASSERT_EQ(bool(r), row.readable);
        if (!r)
            continue;
        EXPECT_EQ((*r)->sections().size(), row.count);
        EXPECT_EQ((*r)->soundExchangeRestrictions(), row.restrictions);
    }
}

TEST(SetwaveTest, unreadableNestedRecord_makesTheSetwaveUnreadable) {
    auto badTag = sampleSetwave();
    badTag["tags"].push_back({{"name", "no url or key"}});
    auto badSection = sampleSetwave();
    badSection["sections"][1]["section_type"] = "Chapter";
    auto badPictures = sampleSetwave();
    badPictures["pictures"].erase("large");
    auto badUser = sampleSetwave();
    badUser["user"]["city"] = nullptr;
    auto badKey = sampleSetwave("/a%zz/");
    for (const auto& j : {badTag, badSection, badPictures, badUser, badKey})
        EXPECT_FALSE(Setwave::fromJson(j));
}

TEST(SetwaveTest, keyWithEscapedUtf8_readsDecoded) {
    auto s = read(sampleSetwave("/dj/caf%C3%A9/"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->key(), "/dj/caf\xC3\xA9/");
    EXPECT_EQ(s->jsonObject()["key"], "/dj/caf\xC3\xA9/");
}

TEST(SetwaveTest, primaryColour_scansHexadecimalText) {
    struct Row {
        const char* text;
        const char* hex;
    };
    const Row rows[] = {{"1A2B3C", "1a2b3c"}, {"0x1A2B3C", "1a2b3c"}, {"#1A2B3C", "000000"},
                        {"FF1A2B3C", "1a2b3c"}, {"  ab", "0000ab"},  {"", "000000"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto j = sampleSetwave();
        j["picture_primary_color"] = row.text;
        auto s = read(j);
        ASSERT_TRUE(s && s->picturePrimaryColor());
        EXPECT_EQ(s->picturePrimaryColor()->hexString(), row.hex);
    }
    auto j = sampleSetwave();
    j["picture_primary_color"] = 0x1A2B3C;
    EXPECT_FALSE(Setwave::fromJson(j)) << "a number is no text";
}

TEST(SetwaveTest, createdTime_isUtcWhateverTheMachinesTimeZone) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    auto j = sampleSetwave();
    j["created_time"] = "2024-02-29T23:59:59Z";
    auto s = read(j);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_TRUE(s && s->createdTime());
    EXPECT_EQ(platform::DateFormat::secondsSince1970(*s->createdTime()), 1709251199);
}

TEST(SetwaveTest, createdTime_unfitTextGivesNoDateAndIsNoFailure) {
    for (json v : {json("2016-3-7 9:5:2"), json("2016-02-30T1:1:1Z"), json(12), json(nullptr)}) {
        SCOPED_TRACE(v.dump());
        auto j = sampleSetwave();
        j["created_time"] = v;
        auto s = read(j);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->createdTime());
        EXPECT_FALSE(s->jsonObject().contains("created_time"));
    }
}

TEST(SetwaveTest, flagSetter_postsOnlyOnRealChange_withTheNoticeAsObject) {
    Heard heard(SetwaveUpdate::notificationName);
    auto j = sampleSetwave();
    j["favorited"] = true;
    auto s = read(j);
    ASSERT_TRUE(s);
    EXPECT_TRUE(heard.notices.empty()) << "reading posts nothing";

    s->setFavorited(true);
    EXPECT_TRUE(heard.notices.empty());
    s->setFavorited(false);
    s->setReposted(false);
    s->setIsListenLater(true);
    s->setSoundExchangeRestrictions(true);
    ASSERT_EQ(heard.notices.size(), 3u);
    EXPECT_EQ(heard.withUserInfo, 0);
    struct Expect {
        SetwaveUpdate::Action action;
        bool active;
    };
    const Expect expected[] = {{SetwaveUpdate::Action::Favorite, false},
                               {SetwaveUpdate::Action::Repost, false},
                               {SetwaveUpdate::Action::ListenLater, true}};
    for (size_t i = 0; i < 3; ++i) {
        auto* u = dynamic_cast<SetwaveUpdate*>(heard.notices[i].get());
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->key(), s->key());
        EXPECT_EQ(u->action(), expected[i].action);
        EXPECT_EQ(u->active(), expected[i].active);
    }
}

TEST(SetwaveTest, timestamped_looksOnlyAtTheFirstSectionInListOrder) {
    auto j = sampleSetwave();
    j["sections"] = {sampleChapterSection(0, std::nullopt), sampleChapterSection(1, 10)};
    EXPECT_FALSE(read(j)->timestamped());
    j["sections"] = {sampleChapterSection(5, 0), sampleChapterSection(1, std::nullopt)};
    EXPECT_TRUE(read(j)->timestamped()) << "start time 0 is a start time; position is not sorted";
    j["sections"] = json::array();
    EXPECT_FALSE(read(j)->timestamped());
}

TEST(SetwaveTest, extras_changeNothing) {
    RecordExtras extras;
    extras.key = "/some/other/";
    auto a = Setwave::fromJson(sampleSetwave(), extras);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)->pictures().key(), "/dj-one/night-set/");
    EXPECT_EQ((*a)->jsonObject(), read(sampleSetwave())->jsonObject());
}
