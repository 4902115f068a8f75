/*
 * Tests how a set of pictures picks a size for a width, is read from JSON, and loads an image
 * through a cache and a fetcher. Loading looks in the cache under size and key first; a hit
 * completes at once, while a miss requests that size's URL, stores the answer and then completes.
 * The scripted cache and fetcher stand at both ends of this path, and the fetcher holds its
 * answers back until a test releases them.
 */
#include "RecordSamples.h"

#include "records/ImageFetching.h"
#include "records/PictureCache.h"
#include "records/Pictures.h"

#include <gtest/gtest.h>

#include <map>

using namespace quoravel;
using namespace quoravel::test;
using nlohmann::json;

namespace {

// Images are only handed through here, never looked into, so a test stands
// one in by an opaque pointer that owns a marker.
std::shared_ptr<platform::Image> opaqueImage(int marker) {
    // The aliasing constructor shares ownership of the int, so the int is freed at the end and no
    // Image destructor runs. The pointer may be compared but never dereferenced.
    auto owner = std::make_shared<int>(marker);
    return std::shared_ptr<platform::Image>(owner, reinterpret_cast<platform::Image*>(owner.get()));
}

// The API cache and the image fetcher are built with the service client;
// these record what they are asked and answer as the test scripts them.
class ScriptedCache : public PictureCache {
public:
    std::shared_ptr<platform::Image> cachedPicture(PictureSize size, const std::string& key) override {
        // Uses find, not operator[], so that a lookup adds no entry and a test can still check
        // that the store is empty.
        auto it = stored.find({key, std::string(rawValue(size))});
        return it == stored.end() ? nullptr : it->second;
    }
    void savePicture(const std::shared_ptr<platform::Image>& image, PictureSize size, const std::string& key) override {
        stored[{key, std::string(rawValue(size))}] = image;
    }
    // Keyed by the record's key first and the raw size second.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<platform::Image>> stored;
};

class ScriptedFetcher : public ImageFetching {
public:
    // Keeps the completion instead of calling it, so a test can look at the state between request
    // and answer. Entry i of pending answers entry i of requested.
    void fetchImage(const platform::Url& url,
                    std::function<void(std::shared_ptr<platform::Image>)> completion) override {
        requested.push_back(url.absoluteString());
        pending.push_back(std::move(completion));
    }
    std::vector<std::string> requested;
    std::vector<std::function<void(std::shared_ptr<platform::Image>)>> pending;
};

// The key comes from the owner, as the picture JSON has none. The result is dereferenced
// unchecked, so j must hold every size as text.
Pictures samplePicturesRecord(json j = samplePictures()) {
    RecordExtras owner;
    owner.key = "/dj-one/night-set/";
    return *Pictures::fromJson(j, owner);
}

} // namespace

TEST(PicturesTest, sizeForWidth_picksTheSmallestWiderSize) {
    struct Row {
        int width;
        PictureSize size;
    };
    // The rows sit on the edges: 24 still gives Small but 25 already Thumbnail, and 478 gives
    // ExtraLarge but 479 gives S640. Widths beyond the sizes, such as 2000, end at S640, and a
    // negative width ends at Small.
    const Row rows[] = {{24, PictureSize::Small},      {25, PictureSize::Thumbnail},     {49, PictureSize::Thumbnail},
                        {50, PictureSize::MediumMobile}, {80, PictureSize::Medium},      {100, PictureSize::Large},
                        {300, PictureSize::S320},      {320, PictureSize::ExtraLarge},   {478, PictureSize::ExtraLarge},
                        {479, PictureSize::S640},      {2000, PictureSize::S640},        {-5, PictureSize::Small}};
    for (const auto& row : rows)
        EXPECT_EQ(Pictures::sizeForWidth(row.width), row.size) << row.width;
}

TEST(PicturesTest, sizesFromRawValues_exactlyTheEight) {
    for (auto size : allPictureSizes)
        EXPECT_EQ(pictureSizeFromRaw(rawValue(size)), size);
    EXPECT_FALSE(pictureSizeFromRaw("Large"));
    EXPECT_FALSE(pictureSizeFromRaw("480wx480h"));
}

TEST(PicturesTest, reading_requiresEverySizeAndTheOwnersKey) {
    auto j = samplePictures();
    j.erase("thumbnail");
    RecordExtras owner;
    owner.key = "/k/";
    EXPECT_FALSE(Pictures::fromJson(j, owner));
    // The pictures are complete here; only the owner's key is missing, and that alone makes them
    // unreadable.
    EXPECT_FALSE(Pictures::fromJson(samplePictures(), RecordExtras{}));
    auto numeric = samplePictures();
    numeric["small"] = 3;
    EXPECT_FALSE(Pictures::fromJson(numeric, owner));
}

TEST(PicturesTest, loadImage_fromTheCache_completesAtOnceWithoutFetching) {
    auto cache = std::make_shared<ScriptedCache>();
    ScriptedFetcher fetcher;
    auto pictures = samplePicturesRecord();
    auto image = opaqueImage(1);
    cache->savePicture(image, PictureSize::Large, pictures.key());
    std::shared_ptr<platform::Image> got;
    // The fetcher never answers in this test, so got can be set only during this call, from the
    // cache.
    pictures.loadImage(PictureSize::Large, fetcher, cache, [&](auto i) { got = i; });
    EXPECT_EQ(got, image);
    EXPECT_TRUE(fetcher.requested.empty());
}

TEST(PicturesTest, loadImage_fetchedImageIsCachedBeforeTheCompletionRuns) {
    auto cache = std::make_shared<ScriptedCache>();
    ScriptedFetcher fetcher;
    auto pictures = samplePicturesRecord();
    bool cachedWhenCompleted = false;
    int calls = 0;
    // By the size rule 290 falls to Large, hence l.jpg below.
    pictures.loadImageForWidth(290, fetcher, cache, [&](auto i) {
        ++calls;
        // Asks the cache from inside the completion, which fails if the image is saved only
        // afterwards.
        cachedWhenCompleted = cache->cachedPicture(PictureSize::Large, "/dj-one/night-set/") == i;
    });
    ASSERT_EQ(fetcher.requested, std::vector<std::string>{"https://img.example.test/p/l.jpg"});
    EXPECT_EQ(calls, 0);
    fetcher.pending[0](opaqueImage(2));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cachedWhenCompleted);
}

TEST(PicturesTest, loadImage_withoutAUrlOrAfterAFailedFetch_neverCompletes) {
    auto cache = std::make_shared<ScriptedCache>();
    ScriptedFetcher fetcher;
    auto j = samplePictures();
    // Text that is no URL does not make the record unreadable; it only leaves Medium without a URL
    // to fetch.
    j["medium"] = "not a url";
    auto pictures = samplePicturesRecord(j);
    int calls = 0;
    pictures.loadImage(PictureSize::Medium, fetcher, cache, [&](auto) { ++calls; });
    EXPECT_TRUE(fetcher.requested.empty());
    pictures.loadImage(PictureSize::Small, fetcher, cache, [&](auto) { ++calls; });
    // A null image stands for a failed fetch. It must be neither stored nor passed on, so a caller
    // cannot count on being called back. Index 0 is the Small request, as Medium made none.
    fetcher.pending[0](nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(cache->stored.empty());
}
