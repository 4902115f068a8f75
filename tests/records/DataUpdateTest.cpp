#include "records/DataUpdate.h"
#include "records/SetwaveUpdate.h"
#include "records/UserUpdate.h"

#include <gtest/gtest.h>

using namespace quoravel;
using nlohmann::json;

TEST(DataUpdateTest, pageNotice_becomesExactlyOneKindOrNone) {
    struct Row {
        const char* action;
        bool setwave;
        bool user;
    };
    const Row rows[] = {{"favorite", true, false},  {"repost", true, false}, {"listen-later", true, false},
                        {"follow", false, true},     {"null", false, false},  {"Favorite", false, false},
                        {"listen_later", false, false}, {"unfollow", false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        json j = {{"url", "/dj/set/"}, {"action", row.action}, {"active", true}, {"extra", 1}};
        auto s = SetwaveUpdate::fromJson(j);
        auto u = UserUpdate::fromJson(j);
        ASSERT_TRUE(s && u) << "a well-formed notice is no failure";
        EXPECT_EQ(bool(*s), row.setwave);
        EXPECT_EQ(bool(*u), row.user);
    }
}

TEST(DataUpdateTest, favoriteNotice_carriesKeyActionAndFlag) {
    auto s = *SetwaveUpdate::fromJson({{"url", "/dj/set/"}, {"action", "favorite"}, {"active", true}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->key(), "/dj/set/");
    EXPECT_EQ(s->action(), SetwaveUpdate::Action::Favorite);
    EXPECT_TRUE(s->active());
    auto u = *UserUpdate::fromJson({{"url", "/dj/"}, {"action", "follow"}, {"active", 0}});
    ASSERT_TRUE(u);
    EXPECT_EQ(u->action(), UserUpdate::Action::Follow);
    EXPECT_FALSE(u->active());
}

TEST(DataUpdateTest, malformedNotice_isAnError_evenWhenTheActionIsUnknown) {
    const json bad[] = {
        {{"url", "/k/"}, {"active", true}},
        {{"url", 5}, {"action", "favorite"}, {"active", true}},
        {{"url", "/k/"}, {"action", "favorite"}, {"active", "true"}},
        {{"url", "/k/"}, {"action", "nonsense"}, {"active", nullptr}},
        {{"action", "null"}, {"active", true}},
        json::array(),
    };
    for (const auto& j : bad) {
        SCOPED_TRACE(j.dump());
        EXPECT_FALSE(SetwaveUpdate::fromJson(j));
        EXPECT_FALSE(UserUpdate::fromJson(j));
    }
}

TEST(DataUpdateTest, dictionaryForm_readsBackAndKeepsEscapes) {
    SetwaveUpdate later("/dj/a%20b/", true, SetwaveUpdate::Action::ListenLater);
    auto j = later.jsonObject();
    EXPECT_EQ(j, (json{{"url", "/dj/a%20b/"}, {"action", "listen-later"}, {"active", true}}));
    auto back = *SetwaveUpdate::fromJson(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key(), "/dj/a%20b/");
    EXPECT_EQ(back->action(), SetwaveUpdate::Action::ListenLater);
    EXPECT_TRUE(back->active());

    SetwaveUpdate none("/k/", false, SetwaveUpdate::Action::Null);
    EXPECT_EQ(none.jsonObject()["action"], "null");
    DataUpdate plain("/k/", true);
    EXPECT_EQ(plain.jsonObject(), (json{{"url", "/k/"}, {"active", true}}));
    auto base = DataUpdate::fromJson({{"url", "/k/"}, {"active", 3}});
    ASSERT_TRUE(base);
    EXPECT_TRUE((*base)->active());
}
