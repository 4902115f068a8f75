#include "RecordSamples.h"

#include "records/Setwave.h"
#include "records/SetwaveStore.h"
#include "records/SetwaveSyncer.h"
#include "records/User.h"
#include "records/UserSyncer.h"

#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace quoravel;
using namespace quoravel::test;
using nlohmann::json;

namespace {

// Stands in for the API cache, which is built with the service client: it
// records what it was asked to save, as the written JSON.
class RecordingStore : public SetwaveStore {
public:
    void saveSetwave(const Setwave& setwave) override { saved.push_back(setwave.jsonObject()); }
    std::vector<json> saved;
};

class SyncerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& center = platform::NotificationCenter::defaultCenter();
        setwaveToken = center.addObserver(SetwaveUpdate::notificationName, nullptr,
                                          [this](const platform::Notification&) { ++setwavePosts; });
        userToken = center.addObserver(UserUpdate::notificationName, nullptr,
                                       [this](const platform::Notification&) { ++userPosts; });
        extras.setwaveStore = store;
    }

    std::shared_ptr<Setwave> setwave(const std::string& key = "/dj-one/night-set/") {
        auto r = Setwave::fromJson(sampleSetwave(key), extras);
        EXPECT_TRUE(r);
        return *r;
    }
    static void pageReports(std::shared_ptr<platform::Object> notice) {
        platform::NotificationCenter::defaultCenter().post(DataUpdate::notificationName, std::move(notice));
    }
    static std::shared_ptr<SetwaveUpdate> favorite(std::string key, bool active) {
        return std::make_shared<SetwaveUpdate>(std::move(key), active, SetwaveUpdate::Action::Favorite);
    }

    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    RecordExtras extras;
    int setwavePosts = 0;
    int userPosts = 0;
    platform::ObserverToken setwaveToken, userToken;
};

} // namespace

TEST_F(SyncerTest, favoriteNotice_setsTheFlagPostsOnceAndSaves_everyTime) {
    auto s = setwave();
    pageReports(favorite(s->key(), true));
    EXPECT_TRUE(s->favorited());
    EXPECT_EQ(setwavePosts, 1);
    ASSERT_EQ(store->saved.size(), 1u);
    EXPECT_EQ(store->saved[0]["favorited"], true);

    pageReports(favorite(s->key(), true));
    EXPECT_EQ(setwavePosts, 1) << "no echo for a value already in place";
    EXPECT_EQ(store->saved.size(), 2u) << "saved again all the same";
}

TEST_F(SyncerTest, eachActionSetsItsOwnFlag_nullActionDoesNothing) {
    auto s = setwave();
    pageReports(std::make_shared<SetwaveUpdate>(s->key(), false, SetwaveUpdate::Action::Repost));
    pageReports(std::make_shared<SetwaveUpdate>(s->key(), true, SetwaveUpdate::Action::ListenLater));
    EXPECT_FALSE(s->reposted());
    EXPECT_TRUE(s->isListenLater());
    EXPECT_FALSE(s->favorited());
    EXPECT_EQ(store->saved.size(), 2u);
    pageReports(std::make_shared<SetwaveUpdate>(s->key(), true, SetwaveUpdate::Action::Null));
    EXPECT_EQ(store->saved.size(), 2u);
}

TEST_F(SyncerTest, everyLiveCopyWithTheKeyFollows) {
    auto a = setwave();
    auto b = setwave();
    auto other = setwave("/dj-one/another/");
    pageReports(favorite(a->key(), true));
    EXPECT_TRUE(a->favorited());
    EXPECT_TRUE(b->favorited());
    EXPECT_FALSE(other->favorited());
    EXPECT_EQ(setwavePosts, 2);
    EXPECT_EQ(store->saved.size(), 2u);
}

TEST_F(SyncerTest, keysMustMatchExactly) {
    auto s = setwave("/dj/a b/");
    for (const char* key : {"/DJ/A B/", "/dj/a b", "/dj/a%20b/"})
        pageReports(favorite(key, true));
    EXPECT_FALSE(s->favorited());
    EXPECT_TRUE(store->saved.empty());
    pageReports(favorite("/dj/a b/", true));
    EXPECT_TRUE(s->favorited()) << "the record holds its key decoded";
}

TEST_F(SyncerTest, noticesOfAnotherKind_orNoNotice_changeNothing) {
    auto s = setwave("/same/");
    auto userJson = sampleUser();
    userJson["key"] = "/same/";
    userJson["following"] = false;
    auto u = *User::fromJson(userJson);
    pageReports(std::make_shared<UserUpdate>("/same/", true, UserUpdate::Action::Follow));
    EXPECT_TRUE(u->following());
    EXPECT_EQ(userPosts, 1);
    EXPECT_TRUE(store->saved.empty()) << "users are not saved";
    pageReports(favorite("/same/", true));
    EXPECT_TRUE(s->favorited());
    EXPECT_EQ(userPosts, 1) << "a favourite never reaches a user";

    platform::NotificationCenter::defaultCenter().post(DataUpdate::notificationName);
    pageReports(std::make_shared<DataUpdate>("/same/", false));
    pageReports(std::make_shared<platform::Object>());
    EXPECT_TRUE(s->favorited());
    EXPECT_TRUE(u->following());
}

TEST_F(SyncerTest, followNotice_unfollowsAFollowedUser) {
    auto u = *User::fromJson(sampleUser());
    ASSERT_TRUE(u->following());
    pageReports(std::make_shared<UserUpdate>(u->key(), false, UserUpdate::Action::Follow));
    EXPECT_FALSE(u->following());
    EXPECT_EQ(userPosts, 1);
    pageReports(std::make_shared<UserUpdate>(u->key(), false, UserUpdate::Action::Follow));
    EXPECT_EQ(userPosts, 1);
}

TEST_F(SyncerTest, releasedRecord_unsubscribesItsSyncer) {
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto before = center.observerCount(DataUpdate::notificationName);
    auto s = setwave();
    std::weak_ptr<Setwave> weak = s;
    EXPECT_EQ(center.observerCount(DataUpdate::notificationName), before + 2) << "the setwave's and its uploader's";
    s.reset();
    EXPECT_TRUE(weak.expired()) << "the syncer keeps no hold on its record";
    EXPECT_EQ(center.observerCount(DataUpdate::notificationName), before);
    pageReports(favorite("/dj-one/night-set/", true));
    EXPECT_TRUE(store->saved.empty());
    EXPECT_EQ(setwavePosts, 0);
}

TEST_F(SyncerTest, recordReleasedByAnObserverOfItsOwnChange_isSafe) {
    auto s = setwave();
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        SetwaveUpdate::notificationName, nullptr, [&](const platform::Notification&) { s.reset(); });
    pageReports(favorite("/dj-one/night-set/", true));
    EXPECT_FALSE(s);
    EXPECT_EQ(store->saved.size(), 1u) << "the apply finishes on the record it started with";
}

TEST_F(SyncerTest, withoutAStore_theSyncerStillSetsFlags) {
    auto s = *Setwave::fromJson(sampleSetwave());
    pageReports(favorite(s->key(), true));
    EXPECT_TRUE(s->favorited());
    EXPECT_TRUE(store->saved.empty());
}

TEST_F(SyncerTest, manyLiveRecords_shareOneObserverPerKind) {
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto before = center.observerCount(DataUpdate::notificationName);
    std::vector<std::shared_ptr<Setwave>> live;
    for (int i = 0; i < 50; ++i)
        live.push_back(setwave("/dj/set-" + std::to_string(i) + "/"));
    EXPECT_EQ(center.observerCount(DataUpdate::notificationName), before + 2) << "setwaves' and uploaders'";
    pageReports(favorite("/dj/set-17/", true));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(live[i]->favorited(), i == 17) << i;
    EXPECT_EQ(store->saved.size(), 1u);
}

TEST_F(SyncerTest, oneOfTwoCopiesReleased_theOtherStillFollows) {
    auto a = setwave();
    auto b = setwave();
    a.reset();
    pageReports(favorite("/dj-one/night-set/", true));
    EXPECT_TRUE(b->favorited());
    EXPECT_EQ(store->saved.size(), 1u);
}

TEST_F(SyncerTest, copyReleasedByAnObserverDuringTheDelivery_isNotApplied) {
    auto a = setwave();
    auto b = setwave();
    std::weak_ptr<Setwave> weakB = b;
    // The first copy's own change notice drops the second copy mid-delivery.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        SetwaveUpdate::notificationName, nullptr, [&](const platform::Notification&) { b.reset(); });
    pageReports(favorite("/dj-one/night-set/", true));
    EXPECT_TRUE(a->favorited());
    EXPECT_TRUE(weakB.expired());
    EXPECT_EQ(store->saved.size(), 1u) << "only the copy still alive was applied and saved";
}

TEST_F(SyncerTest, recordMadeDuringADelivery_firstHearsTheNextNotice) {
    auto a = setwave();
    std::shared_ptr<Setwave> late;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        SetwaveUpdate::notificationName, nullptr, [&](const platform::Notification&) {
            if (!late)
                late = setwave();
        });
    pageReports(favorite("/dj-one/night-set/", true));
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->favorited()) << "read from the sample, not yet updated";
    EXPECT_EQ(store->saved.size(), 1u);
    pageReports(favorite("/dj-one/night-set/", true));
    EXPECT_TRUE(late->favorited());
    EXPECT_EQ(store->saved.size(), 3u);
}

TEST_F(SyncerTest, changedKey_followsTheNewKeyOnly) {
    auto s = setwave("/old/");
    auto stay = setwave("/old/");
    s->setKey("/new/");
    pageReports(favorite("/old/", true));
    EXPECT_FALSE(s->favorited());
    EXPECT_TRUE(stay->favorited()) << "a copy that kept the key is still indexed under it";
    pageReports(favorite("/new/", true));
    EXPECT_TRUE(s->favorited());

    auto u = *User::fromJson(sampleUser());
    const std::string oldKey = u->key();
    u->setKey("/renamed/");
    pageReports(std::make_shared<UserUpdate>(oldKey, false, UserUpdate::Action::Follow));
    EXPECT_TRUE(u->following());
    pageReports(std::make_shared<UserUpdate>("/renamed/", false, UserUpdate::Action::Follow));
    EXPECT_FALSE(u->following());

    s.reset();
    pageReports(favorite("/new/", false));
    EXPECT_EQ(store->saved.size(), 2u) << "a re-keyed record leaves the index under its new key when released";
}

// A page may send a key in another Unicode normalisation than the service's
// record holds: "é" composed (U+00E9) or as "e" and a combining acute (U+0301).
TEST_F(SyncerTest, canonicallyEquivalentKeys_match_otherDifferencesStillDoNot) {
    const std::string composed = "/dj/caf\xC3\xA9/";
    const std::string decomposed = "/dj/cafe\xCC\x81/";
    struct Case {
        const char* name;
        std::string recordKey, noticeKey;
        bool applied;
    };
    const Case cases[] = {
        {"record composed, notice decomposed", composed, decomposed, true},
        {"record decomposed, notice composed", decomposed, composed, true},
        {"same form", composed, composed, true},
        {"case still counts", composed, "/DJ/CAF\xC3\x89/", false},
        {"percent-coding is not undone", composed, "/dj/caf%C3%A9/", false},
        {"slashes are not trimmed", composed, "/dj/cafe\xCC\x81", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = setwave(c.recordKey);
        ASSERT_EQ(s->key(), c.recordKey);
        pageReports(favorite(c.noticeKey, true));
        EXPECT_EQ(s->favorited(), c.applied);

        auto userJson = sampleUser();
        userJson["key"] = c.recordKey;
        userJson["following"] = false;
        auto u = *User::fromJson(userJson);
        pageReports(std::make_shared<UserUpdate>(c.noticeKey, true, UserUpdate::Action::Follow));
        EXPECT_EQ(u->following(), c.applied);
    }
}

TEST_F(SyncerTest, keyChangedToAnEquivalentForm_staysIndexed_andBytesThatAreNotUtf8MatchOnlyThemselves) {
    auto s = setwave("/dj/caf\xC3\xA9/");
    s->setKey("/dj/cafe\xCC\x81/");
    pageReports(favorite("/dj/caf\xC3\xA9/", true));
    EXPECT_TRUE(s->favorited());

    auto odd = setwave("/dj/a/");
    odd->setKey("/dj/\xFF/");
    pageReports(favorite("/dj/\xFE/", true));
    EXPECT_FALSE(odd->favorited());
    pageReports(favorite("/dj/\xFF/", true));
    EXPECT_TRUE(odd->favorited());
}
