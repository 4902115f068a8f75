#include "ClientFixture.h"

#include "client/APICache.h"
#include "client/ImageFetcher.h"

#include "platform/foundation/NotificationCenter.h"
#include "records/DataUpdate.h"
#include "records/Setwave.h"
#include "records/SetwaveUpdate.h"

namespace quoravel::test {
namespace {

namespace fs = std::filesystem;

// Records read through the API cache stay in step with it: a synced flag
// change is saved back, and a fetched picture is cached before its
// completion runs.
class SyncAndPicturesTest : public ServiceFixture {
protected:
    std::shared_ptr<APICache> cache = std::make_shared<APICache>(home.path() / "cache", APICache::defaultCacheSize);
    const std::string key = "/dj-one/night-set/";
};

TEST_F(SyncAndPicturesTest, syncedFlagChange_isSavedToTheCacheTheRecordCameFrom) {
    auto original = Setwave::fromJson(clientSampleSetwave(key, "https://" + host() + "/pics"));
    cache->saveSetwave(**original);
    auto cached = cache->cachedSetwave(key);
    ASSERT_TRUE(cached);
    EXPECT_FALSE(cached->setwave->favorited());
    auto notice = std::make_shared<SetwaveUpdate>(key, true, SetwaveUpdate::Action::Favorite);
    platform::NotificationCenter::defaultCenter().post(DataUpdate::notificationName, notice);
    EXPECT_TRUE(cached->setwave->favorited());
    EXPECT_TRUE(cache->cachedSetwave(key)->setwave->favorited()) << "saved back by the record's syncer";
}

TEST_F(SyncAndPicturesTest, fetchedPicture_isCachedBeforeTheCompletionRuns) {
    server.route("GET", "/pics/l.jpg", LoopbackRoute{.body = *testImage(30, 30).jpegData(0.9), .contentType = "image/jpeg"});
    auto setwave = Setwave::fromJson(clientSampleSetwave(key, "https://" + host() + "/pics"));
    auto fetcher = std::make_shared<ImageFetcher>();
    bool cachedFirst = false, called = false;
    (*setwave)->pictures().loadImage(PictureSize::Large, *fetcher, cache, [&](auto image) {
        called = true;
        cachedFirst = cache->cachedPicture(PictureSize::Large, key) != nullptr;
    });
    ASSERT_TRUE(waitUntil([&] { return called; }));
    EXPECT_TRUE(cachedFirst);
    EXPECT_TRUE(fs::exists(home.path() / "cache" / "dj-one" / "night-set" / "large.jpg"));
}

} // namespace
} // namespace quoravel::test
