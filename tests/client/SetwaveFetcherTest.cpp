/*
 * Drives SetwaveFetcher against an on-disk cache and a loopback server, then exercises the image
 * fetchers directly. Depending on the policy, a request is answered from the cache or goes to the
 * network, and a good reply is written back to the cache; artwork takes the same route through an
 * image fetcher passed in by the caller. A cache hit is answered within the call, whereas a
 * network reply needs the run loop to turn. Tests therefore check results before waiting to detect
 * a hit, count server requests to see where an answer came from, and run the loop for 100 ms where
 * nothing should happen.
 */
#include "ClientFixture.h"

#include "client/APICache.h"
#include "client/ImageFetcher.h"
#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "client/SetwaveFetcher.h"

#include "platform/services/CrashReporter.h"
#include "records/Setwave.h"
#include "support/FifoGuard.h"

#include <filesystem>
#include <functional>

namespace quoravel::test {
namespace {

using nlohmann::json;
using Policy = SetwaveFetcher::CachePolicy;

class SetwaveFetcherTest : public VirtualServiceFixture {
protected:
    // The body runs after the member initialisers, so key is ready for use here although it is
    // declared further down.
    SetwaveFetcherTest() {
        server.route("GET", key, jsonRoute(sample()));
        // The two pictures differ in size, 20x10 and 7x5, so a width alone tells which one
        // arrived. The PNG is served under a .jpg path.
        LoopbackRoute jpeg{.body = *testImage(20, 10).jpegData(0.9), .contentType = "image/jpeg"};
        LoopbackRoute png{.body = *testImage(7, 5).pngData(), .contentType = "image/png"};
        server.route("GET", "/pics/small.jpg", jpeg);
        server.route("GET", "/pics/thumb.jpg", png);
        // The content type claims a JPEG, so only decoding the body can reveal that it is no
        // image.
        server.route("GET", "/pics/mm.jpg", LoopbackRoute{.body = "not an image", .contentType = "image/jpeg"});
    }

    json sample() const { return clientSampleSetwave(key, "https://" + host() + "/pics"); }

    std::size_t fetchesOfKey() const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.path == key;
        return n;
    }

    // The assertion leaves only this helper: if the sample does not parse, nothing is saved but
    // the calling test goes on.
    void seedCache() {
        auto record = Setwave::fromJson(sample());
        ASSERT_TRUE(record);
        cache->saveSetwave(**record);
    }

    const std::string key = "/dj-one/night-set/";
    // The cache and client must stay declared above the fetcher, because members are initialised
    // in declaration order and the fetcher is built from both.
    std::shared_ptr<APICache> cache = std::make_shared<APICache>(home.path() / "cache", APICache::defaultCacheSize);
    std::shared_ptr<RestClient> client = std::make_shared<LifecycleRestClient>();
    std::shared_ptr<SetwaveFetcher> fetcher = std::make_shared<SetwaveFetcher>(cache, client);
};

// Whether a copy is returned and whether a refresh starts are separate outcomes: a copy can be
// handed out and fetched anew at the same time.
struct AgeCase {
    Policy policy;
    int ageSeconds;
    bool returned;
    std::size_t refreshes;
};

TEST_F(SetwaveFetcherTest, cachedCopy_followsThe30And60SecondRules) {
    // The cases sit around the limits. With fromCacheWherePossible a copy of 45 seconds is simply
    // returned, and one of 61 is returned while one refresh is sent. With returnCachedIfRecent a
    // copy of 30 seconds still counts, and one of 31 gives nothing and starts no fetch.
    const AgeCase cases[] = {
        {Policy::fromCacheWherePossible, 45, true, 0},
        {Policy::fromCacheWherePossible, 61, true, 1},
        {Policy::returnCachedIfRecent, 30, true, 0},
        {Policy::returnCachedIfRecent, 31, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ageSeconds);
        // Saving again restarts the age, so the seconds of earlier cases do not add up.
        seedCache();
        advanceSeconds(c.ageSeconds);
        // The server's request list grows across the cases, so each one is measured from its own
        // starting count.
        auto before = fetchesOfKey();
        EXPECT_EQ(fetcher->cachedSetwave(key, c.policy) != nullptr, c.returned);
        // An expected refresh ends the wait as soon as it is seen. Its absence gives no signal, so
        // the other branch has to let a fixed time pass.
        if (c.refreshes)
            waitUntil([&] { return fetchesOfKey() == before + c.refreshes; });
        else
            loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(fetchesOfKey(), before + c.refreshes);
    }
}

TEST_F(SetwaveFetcherTest, cacheHit_isAnsweredBeforeTheCallReturns) {
    seedCache();
    bool answered = false;
    fetcher->fetchSetwave(key, Policy::fromCacheWherePossible, [&](std::shared_ptr<Setwave> s, std::optional<platform::Error> e) {
        answered = s && !e;
    });
    // Checked without turning the loop, so an answer posted for later would fail here.
    EXPECT_TRUE(answered);
    EXPECT_EQ(fetchesOfKey(), 0u);
}

TEST_F(SetwaveFetcherTest, neverFromCache_fetchesAndSavesWhatArrives) {
    seedCache();
    std::shared_ptr<Setwave> got;
    fetcher->fetchSetwave(key, Policy::neverFromCache, [&](std::shared_ptr<Setwave> s, std::optional<platform::Error>) { got = s; });
    // A usable copy was seeded, so an empty result at this point shows that the policy passed it
    // by.
    EXPECT_FALSE(got);
    ASSERT_TRUE(waitUntil([&] { return got != nullptr; }));
    EXPECT_EQ(got->key(), key);
    EXPECT_EQ(fetchesOfKey(), 1u);
    EXPECT_TRUE(cache->cachedSetwave(key));
}

// What lies in a cache entry's place and is no file the cache wrote (a FIFO,
// which held the screen that asked in open() for good; a folder, which
// refused every save; a link, even to another entry) is a miss: it goes, the
// setwave and its picture come from the network, and the cache holds them
// again.
TEST_F(SetwaveFetcherTest, entryThatIsNoRegularFile_isAMissFetchedAndCachedAgain) {
    auto entry = [&](const std::string& name) { return cache->itemDirectory(key).value() / name; };
    // Each plant puts its obstacle at the given path. The FIFO case returns a guard, which the
    // loop body holds until the case ends; the others have nothing to hold and return null.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<FifoGuard>(const std::filesystem::path&)> plant;
    } cases[] = {
        {"FIFO", [](const std::filesystem::path& path) { return std::make_unique<FifoGuard>(path); }},
        {"folder",
         [](const std::filesystem::path& path) {
             // The file inside keeps the folder from being empty, so a plain non-recursive remove
             // would not clear it.
             writeFile(path / "inside", "x");
             return nullptr;
         }},
        {"link to another entry",
         [&](const std::filesystem::path& path) {
             // The link leads to content that would load, JSON or a JPEG chosen by file name.
             // Following it would give a hit, so this case passes only if the link itself is
             // rejected.
             auto other = cache->itemDirectory("/dj-one/other-set/").value() / path.filename();
             writeFile(other, path.filename() == "setwave.json" ? sample().dump() : *testImage(20, 10).jpegData(0.9));
             std::filesystem::create_symlink(other, path);
             return nullptr;
         }},
    };
    auto images = std::make_shared<ImageFetcher>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with good entries in the cache, which would answer this one if
        // they stayed.
        std::filesystem::remove_all(cache->cachePath());
        auto setwaveGuard = c.plant(entry("setwave.json"));
        auto pictureGuard = c.plant(entry("small.jpg"));
        auto before = fetchesOfKey();

        std::shared_ptr<Setwave> got;
        fetcher->fetchSetwave(key, Policy::fromCacheWherePossible,
                              [&](std::shared_ptr<Setwave> s, std::optional<platform::Error>) { got = s; });
        EXPECT_FALSE(got) << "no cache hit";
        ASSERT_TRUE(waitUntil([&] { return got != nullptr; }));
        EXPECT_EQ(fetchesOfKey(), before + 1);
        // symlink_status looks at the entry itself. Plain status would follow a surviving link to
        // its regular target and pass wrongly.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry("setwave.json"))));
        ASSERT_TRUE(cache->cachedSetwave(key));

        // The setwave is cached again by now, so exactly one more request is due, the picture's.
        // Fetching the setwave a second time would make it two.
        auto picturesBefore = server.requestCount();
        std::shared_ptr<platform::Image> picture;
        fetcher->fetchArtworkOfSize(key, PictureSize::Small, images, [&](auto image) { picture = image; });
        ASSERT_TRUE(waitUntil([&] { return picture != nullptr; }));
        EXPECT_EQ(server.requestCount(), picturesBefore + 1) << "the picture came from the network";
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry("small.jpg"))));
        EXPECT_TRUE(cache->cachedPicture(PictureSize::Small, key));
    }
}

TEST_F(SetwaveFetcherTest, replyWithErrorMember_givesTheCallerAnError) {
    server.route("GET", key, jsonRoute({{"error", {{"type", "NotFound"}, {"message", "gone"}}}}));
    bool called = false;
    std::optional<platform::Error> error;
    fetcher->fetchSetwave(key, Policy::neverFromCache, [&](std::shared_ptr<Setwave> s, std::optional<platform::Error> e) {
        called = true;
        EXPECT_FALSE(s);
        error = e;
    });
    ASSERT_TRUE(waitUntil([&] { return called; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, SetwaveFetcher::serviceErrorDomain);
    // Here userInfo holds the whole reply, with the error object under its error member, unlike
    // Settings::requestLoggedInUserAsync, which passes the inner object.
    EXPECT_EQ(error->userInfo["error"]["type"], "NotFound");
    EXPECT_FALSE(cache->cachedSetwave(key));
}

TEST_F(SetwaveFetcherTest, replyThatIsNoDictionary_givesUnknownCodeZero) {
    // This is valid JSON, so the error comes from the reply's shape and not from a parse failure.
    server.route("GET", key, jsonRoute(json::array({1, 2})));
    std::optional<platform::Error> error;
    fetcher->fetchSetwave(key, Policy::neverFromCache, [&](std::shared_ptr<Setwave>, std::optional<platform::Error> e) { error = e; });
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->domain, "com.quoravel.error.Unknown");
    EXPECT_EQ(error->code, 0);
}

TEST_F(SetwaveFetcherTest, releasedRestClient_answersNothing) {
    seedCache();
    // The fetcher does not keep the client alive, so this drops it. The seeded copy would
    // otherwise be answered within the call, which shows that a missing client silences cache hits
    // too.
    client.reset();
    bool called = false;
    fetcher->fetchSetwave(key, Policy::fromCacheWherePossible, [&](auto, auto) { called = true; });
    loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(called);
}

TEST_F(SetwaveFetcherTest, artwork_jpegAndPngAreFetchedDecodedAndCached) {
    auto images = std::make_shared<ImageFetcher>();
    std::shared_ptr<platform::Image> jpeg, png;
    // Nothing is seeded and only the key is given, so the fetcher must first get the setwave from
    // the server to learn the picture's address.
    fetcher->fetchArtworkOfSize(key, PictureSize::Small, images, [&](auto image) { jpeg = image; });
    ASSERT_TRUE(waitUntil([&] { return jpeg != nullptr; }));
    EXPECT_EQ(jpeg->width(), 20);
    fetcher->fetchArtworkOfSize(key, PictureSize::Thumbnail, images, [&](auto image) { png = image; });
    ASSERT_TRUE(waitUntil([&] { return png != nullptr; }));
    EXPECT_EQ(png->width(), 7);
    // PNG is lossless, so the pixels can be compared exactly; for the JPEG only the width is
    // checked.
    EXPECT_EQ(png->rgba(), testImage(7, 5).rgba());
    EXPECT_TRUE(cache->cachedPicture(PictureSize::Small, key));
    EXPECT_TRUE(cache->cachedPicture(PictureSize::Thumbnail, key));
    // Now from the cache, synchronously.
    std::shared_ptr<platform::Image> again;
    fetcher->fetchArtworkOfSize(key, PictureSize::Small, images, [&](auto image) { again = image; });
    EXPECT_TRUE(again);
}

// A picture reply past the limit is refused on its head's word (the server
// here never sends the body): no completion, as for any failed picture, and
// the refusal is in the crash reporter's log.
TEST_F(SetwaveFetcherTest, pictureReplyPastTheLimit_isRefusedBeforeItsBodyArrives_andLogged) {
    // The reporter is shared by the whole process, so older breadcrumbs are cleared to make sure
    // the line found below belongs to this test.
    platform::CrashReporter::shared().reset();
    server.route("GET", "/pics/huge.jpg",
                 LoopbackRoute{.body = std::string(ImageFetcher::maximumPictureBytes + 1, 'x'),
                               .contentType = "image/jpeg",
                               .fault = LoopbackRoute::Fault::HoldBody});
    auto images = std::make_shared<ImageFetcher>();
    bool called = false;
    images->fetchImage(*platform::Url::parse("https://" + host() + "/pics/huge.jpg"), [&](auto) { called = true; });
    // A refused picture calls no completion, so the log line is the only event the test can wait
    // for.
    auto refusal = [] {
        for (const auto& line : platform::CrashReporter::shared().breadcrumbs())
            if (line.find("A picture was not loaded: the reply is too large") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(refusal));
    EXPECT_FALSE(called);
}

TEST_F(SetwaveFetcherTest, lifecycleImageFetcher_listsUntilTheImageArrivesAndSkipsNonImages) {
    auto images = std::make_shared<LifecycleImageFetcher>();
    int calls = 0;
    auto url = [&](const char* file) { return *platform::Url::parse("https://" + host() + "/pics/" + file); };
    images->fetchImage(url("small.jpg"), [&](auto) { ++calls; });
    images->fetchImage(url("mm.jpg"), [&](auto) { ++calls; });
    // An empty completion is allowed; the fetch is still listed and leaves the list when its image
    // arrives.
    images->fetchImage(url("thumb.jpg"), {});
    EXPECT_EQ(images->executingOperations().size(), 3u);
    // The two real images leave the list and mm.jpg remains. The extra 100 ms then gives it time
    // to leave or call back, which it must not do. Only small.jpg counts a call, since thumb.jpg
    // has no completion.
    ASSERT_TRUE(waitUntil([&] { return images->executingOperations().size() == 1; }));
    loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1) << "a body that is no image calls nothing";
    EXPECT_EQ(images->executingOperations().size(), 1u) << "the failed fetch stays listed";
    // Release empties the list, including the stuck entry, and from then on startFetch refuses new
    // work.
    images->release();
    EXPECT_TRUE(images->executingOperations().empty());
    EXPECT_FALSE(images->startFetch(url("small.jpg"), {}));
}

TEST_F(SetwaveFetcherTest, lifecycleImageFetcher_keptOnlyByItsPendingDownload_endsWithItsLoop) {
    // A screen's fetcher outlives the screen until its downloads end; when
    // the loop ends first, the fetcher, its session and its worker go with it
    // instead of posting into the freed loop.
    server.route("GET", "/pics/never.jpg", LoopbackRoute{.fault = LoopbackRoute::Fault::NeverAnswer});
    std::weak_ptr<LifecycleImageFetcher> weakImages;
    bool called = false;
    {
        // The loop is declared before the scope that makes it the main one, so at the closing
        // brace the scope ends first, while its loop still exists.
        platform::RunLoop screenLoop;
        platform::MainRunLoopScope scope(screenLoop);
        auto images = std::make_shared<LifecycleImageFetcher>();
        weakImages = images;
        images->fetchImage(*platform::Url::parse("https://" + host() + "/pics/never.jpg"),
                           [&](auto) { called = true; });
        // Waits until the server has seen the request, so that a download is really under way when
        // the test gives up its reference.
        ASSERT_TRUE(screenLoop.runUntil([&] { return server.requestCount() > 0; }, std::chrono::seconds(10)));
        // This was the test's only strong reference; weakImages watches the fetcher without
        // keeping it alive.
        images.reset();
        EXPECT_FALSE(weakImages.expired()) << "held by its own download";
    }
    EXPECT_TRUE(weakImages.expired());
    EXPECT_FALSE(called);
}

} // namespace
} // namespace quoravel::test
