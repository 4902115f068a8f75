#include "ClientFixture.h"

#include "client/APICache.h"

#include "platform/foundation/Files.h"
#include "records/Setwave.h"

#include <chrono>
#include <fstream>

namespace quoravel::test {
namespace {

namespace fs = std::filesystem;

class APICacheTest : public RunLoopFixture {
protected:
    fs::path cacheDir() const { return home.path() / "Documents" / "API_CACHE"; }

    std::shared_ptr<Setwave> setwave(const std::string& key) {
        auto made = Setwave::fromJson(clientSampleSetwave(key, "https://img.example.test/p"));
        EXPECT_TRUE(made) << (made ? "" : made.error().text());
        return made ? *made : nullptr;
    }

    // A file of `size` bytes whose modification time is `age` before now.
    void plant(const fs::path& relative, std::size_t size, std::chrono::seconds age) {
        auto path = cacheDir() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    TempDirectory home;
    std::shared_ptr<APICache> cache = std::make_shared<APICache>(cacheDir(), APICache::defaultCacheSize);
};

TEST_F(APICacheTest, savedSetwave_readsBackWithItsTimeAndDirectoryLayout) {
    auto original = setwave("/dj-one/night-set/");
    cache->saveSetwave(*original);
    EXPECT_TRUE(fs::exists(cacheDir() / "dj-one" / "night-set" / "setwave.json"));
    auto cached = cache->cachedSetwave("/dj-one/night-set/");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->setwave->jsonObject(), original->jsonObject());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(cached->requested - loop().wallNow()).count(), 0);
    EXPECT_FALSE(cache->cachedSetwave("/never/saved/"));
    EXPECT_TRUE(fs::is_directory(cacheDir() / "never" / "saved"));
}

TEST_F(APICacheTest, corruptCachedFile_isAMissNotACrash) {
    plant("bad/key/setwave.json", 10, std::chrono::seconds(0));
    EXPECT_FALSE(cache->cachedSetwave("/bad/key/"));
}

TEST_F(APICacheTest, hostileKeys_neverReachOutsideTheCache) {
    fs::create_directories(cacheDir());
    struct Case {
        const char* key;
        bool accepted;
    };
    const Case cases[] = {
        {"/../outside/", false},
        {"..", false},
        {"/a/../../b/", false},
        {"/./", false},
        {"", false},
        {"/", false},
        {"/%2E%2E/x/", true},   // stays a literal name, escaped again
        {"/a\\..\\..\\b/", true},
        {"/..%2F../x/", true},
        {"/a b/c:d/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto directory = cache->itemDirectory(c.key);
        EXPECT_EQ(directory.has_value(), c.accepted);
        if (directory) {
            EXPECT_TRUE(platform::Files::isWithin(*directory, cacheDir()));
        }
        auto image = std::make_shared<platform::Image>(testImage());
        cache->savePicture(image, PictureSize::Small, c.key);
    }
    EXPECT_FALSE(fs::exists(home.path() / "Documents" / "outside"));
    EXPECT_FALSE(fs::exists(home.path() / "Documents" / "small.jpg"));
    EXPECT_FALSE(fs::exists(home.path() / "Documents" / "b"));
    EXPECT_FALSE(fs::exists(cacheDir() / "small.jpg"));
    EXPECT_TRUE(fs::exists(cacheDir() / "%252E%252E" / "x" / "small.jpg"));
}

TEST_F(APICacheTest, linkPlantedInTheCache_isNotFollowed) {
    TempDirectory elsewhere;
    fs::create_directories(cacheDir());
    fs::create_symlink(elsewhere.path(), cacheDir() / "linked");
    cache->savePicture(std::make_shared<platform::Image>(testImage()), PictureSize::Small, "/linked/x/");
    cache->saveSetwave(*setwave("/linked/y/"));
    EXPECT_FALSE(cache->itemDirectory("/linked/z/"));
    // Not even an empty folder is made through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(fs::is_symlink(cacheDir() / "linked"));
}

TEST_F(APICacheTest, picture_isStoredAsJpegAndDecodesBack) {
    auto image = std::make_shared<platform::Image>(testImage(16, 12));
    cache->savePicture(image, PictureSize::S320, "/dj-one/night-set/");
    auto bytes = platform::Files::read(cacheDir() / "dj-one" / "night-set" / "320wx320h.jpg");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xD8);
    auto back = cache->cachedPicture(PictureSize::S320, "/dj-one/night-set/");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 16);
    EXPECT_EQ(back->height(), 12);
    EXPECT_FALSE(cache->cachedPicture(PictureSize::Small, "/dj-one/night-set/"));
}

TEST_F(APICacheTest, purge_exactBudgetDeletesNothing) {
    plant("a/one", 6, std::chrono::hours(3));
    plant("b/two", 4, std::chrono::hours(2));
    CachePurger(cacheDir()).purge(10);
    EXPECT_TRUE(fs::exists(cacheDir() / "a" / "one"));
    EXPECT_TRUE(fs::exists(cacheDir() / "b" / "two"));
}

TEST_F(APICacheTest, purge_deletesOldestFirstUntilBelowBudgetThenEmptyDirectories) {
    plant("old/key/file", 4, std::chrono::hours(5));
    plant("mid/key/file", 4, std::chrono::hours(4));
    plant("new/key/file", 4, std::chrono::hours(1));
    fs::create_directories(cacheDir() / "empty" / "dir");
    CachePurger(cacheDir()).purge(9);  // 12 bytes: deletes "old" (8 left, below 9)
    EXPECT_FALSE(fs::exists(cacheDir() / "old" / "key" / "file"));
    EXPECT_FALSE(fs::exists(cacheDir() / "old" / "key")) << "emptied key directory goes in the same purge";
    EXPECT_TRUE(fs::exists(cacheDir() / "old")) << "its parent waits for the next purge";
    EXPECT_TRUE(fs::exists(cacheDir() / "mid" / "key" / "file"));
    EXPECT_TRUE(fs::exists(cacheDir() / "new" / "key" / "file"));
    EXPECT_FALSE(fs::exists(cacheDir() / "empty" / "dir"));
    plant("x/y", 20, std::chrono::hours(6));
    CachePurger(cacheDir()).purge(9);
    EXPECT_FALSE(fs::exists(cacheDir() / "old"));
}

TEST_F(APICacheTest, saves_purgeOnlyWhenTheyAddAFile) {
    auto small = std::make_shared<APICache>(cacheDir(), 8000);
    plant("stale/file", 10000, std::chrono::hours(9));
    auto record = setwave("/k/");
    small->saveSetwave(*record);  // new file: purge runs, oldest first
    EXPECT_FALSE(fs::exists(cacheDir() / "stale" / "file"));
    plant("stale2/file", 10000, std::chrono::hours(9));
    small->saveSetwave(*record);  // overwrite: no purge
    EXPECT_TRUE(fs::exists(cacheDir() / "stale2" / "file"));
}

} // namespace
} // namespace quoravel::test
