/*
 * Summarises cache folders straight from the files on disk, with no download involved. The fixture
 * writes metadata.json and files of chosen sizes into one item folder. CacheItem::load then turns
 * the folder into a key, a length and segments, while DataSegmentMetadata::make reads a single
 * segment file and takes its item id from the metadata.json beside it. The last test swaps the
 * logger that the cache classes share.
 */
#include "Cache/CacheItem.h"
#include "Cache/CacheTestSupport.h"
#include "Cache/DataSegmentMetadata.h"
#include "support/FifoGuard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoravel {
// make_shared needs a complete type, and the tests compare pointers only, so an empty class is
// enough.
class Setwave {};
} // namespace quoravel

namespace quoravel::test {
namespace {

namespace fs = std::filesystem;

class Summary : public CacheTest {
protected:
    // `size` is the whole file, 8-byte header included: 5008 stands for 5000 stored bytes. The
    // header is filler too, so a right layout shows that load takes offsets from file names and
    // not from file contents.
    void file(const std::string& name, std::size_t size) { writeFile(folder() / name, std::string(size, 'x')); }
    void metadata(const std::string& text) { writeFile(folder() / "metadata.json", text); }
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> layout(const CacheItem& item) {
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
        for (const auto& s : item.segments())
            out.emplace_back(s.span.offset(), s.span.upTo(), s.downloadedBytes);
        return out;
    }
};

// A segment ends where the next offset starts, and the last one at the length. In "other entries
// ignored", S5000.segment.old still counts: it ends the first segment at 5000, which stores 108 -
// 8 = 100 bytes. Only the names that begin with a dot drop out.
TEST_F(Summary, folderShapes_giveKeyLengthAndSegments) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> files;
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> segments;
    } cases[] = {
        {"two segments", {{"S0.segment", 5008}, {"S5000.segment", 8}}, {{0, 5000, 5000}, {5000, 12000, 0}}},
        {"header only", {{"S0.segment", 8}}, {{0, 12000, 0}}},
        {"other entries ignored", {{"S0.segment", 108}, {".DS_Store", 3}, {"S5000.segment.old", 8}, {".S0.segment.tmp-Ab12Cd", 8}},
         {{0, 5000, 100}, {5000, 12000, 0}}},
        {"first digit run", {{"S0.segment", 8}, {"S12x7.segment", 8}}, {{0, 12, 0}, {12, 12000, 0}}},
        // Corrupt names give a summary without segments, never an end of the process.
        {"equal offsets", {{"S0.segment", 8}, {"S5000.segment", 8}, {"S5000.segment.tmp", 8}}, {}},
        {"name without offset", {{"S0.segment", 8}, {"Sx.segment", 8}}, {}},
        {"lowest offset isn't 0", {{"S300.segment", 8}}, {}},
        {"offset at the length", {{"S0.segment", 8}, {"S12000.segment", 8}}, {}},
        {"offset too large", {{"S0.segment", 8}, {"S99999999999999999999.segment", 8}}, {}},
    };
    for (const auto& c : cases) {
        // Files left from the previous case would add offsets to this one.
        fs::remove_all(folder());
        metadata(R"({"id": "/a/b/", "length": 12000})");
        for (const auto& [name, size] : c.files)
            file(name, size);
        auto item = CacheItem::load(folder().string());
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->key(), "/a/b/") << c.name;
        EXPECT_EQ(item->totalBytes(), 12000) << c.name;
        EXPECT_EQ(layout(*item), c.segments) << c.name;
    }
}

TEST_F(Summary, unusableMetadata_givesNoSummary) {
    // Each text fails in one way: no JSON object, a missing key, or a value of the wrong type.
    for (const char* text : {"", "{", "[]", R"({"length": 5})", R"({"id": "x"})", R"({"id": 3, "length": 5})",
                             R"({"id": "x", "length": "5"})"}) {
        metadata(text);
        EXPECT_FALSE(CacheItem::load(folder().string())) << text;
    }
    fs::remove(folder() / "metadata.json");
    EXPECT_FALSE(CacheItem::load(folder().string()));
}

TEST_F(Summary, storeFetchedSetwave_keepsOnlyASuccessfulFetch) {
    metadata(R"({"id": "x", "length": 5})");
    auto item = CacheItem::load(folder().string());
    ASSERT_TRUE(item);
    // The two refused fetches would each add 1 here, and the kept one adds 100 if it is handed
    // another object. A final 1 therefore means one call with the right pointer.
    int calls = 0;
    auto setwave = std::make_shared<Setwave>();
    item->storeFetchedSetwave(setwave, platform::Error("com.quoravel.error.Unknown", 999), [&](auto&) { ++calls; });
    item->storeFetchedSetwave(nullptr, std::nullopt, [&](auto&) { ++calls; });
    EXPECT_EQ(item->setwave(), nullptr);
    item->storeFetchedSetwave(setwave, std::nullopt, [&](auto& s) { calls += s == setwave ? 1 : 100; });
    EXPECT_EQ(item->setwave(), setwave);
    EXPECT_EQ(calls, 1);
}

TEST_F(Summary, segmentMetadata_readsTheFileAndItsItemId) {
    metadata(R"({"id": "/a/b/", "length": 12000})");
    file("S5242880.segment", 8);
    file("12abc34", 20);
    auto segment = DataSegmentMetadata::make((folder() / "S5242880.segment").string());
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->offset(), 5242880);
    // The size of the file with its header, so a segment without stored bytes has length 8 here.
    EXPECT_EQ(segment->length(), 8);
    EXPECT_EQ(segment->uniqueId(), "/a/b/");
    EXPECT_EQ(segment->shrinkToOffset(), 0);
    EXPECT_FALSE(segment->deleted());
    // The first run of digits is the offset, even without the S prefix or the extension.
    EXPECT_EQ(DataSegmentMetadata::make((folder() / "12abc34").string())->offset(), 12);

    // An id that isn't a string leaves the segment usable, only without an item.
    metadata(R"({"id": 4})");
    EXPECT_EQ(DataSegmentMetadata::make((folder() / "S5242880.segment").string())->uniqueId(), std::nullopt);
    EXPECT_FALSE(DataSegmentMetadata::make((folder() / "missing").string()));

    // Metadata that is no file the cache wrote names no item; a FIFO there
    // is never waited on.
    fs::remove(folder() / "metadata.json");
    {
        FifoGuard fifo(folder() / "metadata.json");
        auto fromFifo = DataSegmentMetadata::make((folder() / "S5242880.segment").string());
        ASSERT_TRUE(fromFifo);
        EXPECT_EQ(fromFifo->uniqueId(), std::nullopt);
        EXPECT_FALSE(CacheItem::load(folder().string()));
    }
    // create_symlink fails on a path that exists, so whatever stands there goes first.
    fs::remove(folder() / "metadata.json");
    // The target is valid metadata, so the missing id below can only come from refusing the link.
    writeFile(temp.path() / "elsewhere.json", R"({"id": "/someone/else/", "length": 12000})");
    fs::create_symlink(temp.path() / "elsewhere.json", folder() / "metadata.json");
    EXPECT_EQ(DataSegmentMetadata::make((folder() / "S5242880.segment").string())->uniqueId(), std::nullopt);
    EXPECT_FALSE(CacheItem::load(folder().string()));
}

TEST_F(Summary, cacheSettings_replacesTheLogger) {
    auto second = std::make_shared<RecordingLogger>();
    CacheSettings::setLogger(second);
    // The file was never written, so removing it is an error that gets logged.
    DataSegmentReadWriter((folder() / "S0.segment").string(), 0).remove();
    EXPECT_TRUE(logger->errors.empty());
    EXPECT_EQ(second->errors.size(), 1u);
    CacheSettings::setLogger(nullptr);
    DataSegmentReadWriter((folder() / "S0.segment").string(), 0).remove(); // nothing to log to, nothing fails
}

} // namespace
} // namespace quoravel::test
