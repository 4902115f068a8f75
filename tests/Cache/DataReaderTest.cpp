/*
 * Rebuilds an item's DownloadData from its folder with DataReader and checks the segments, the
 * metadata and what is left on disk. Offsets come from the 8-byte headers of the segment files,
 * each segment runs to the next offset, and the last one to the length in metadata.json. A read
 * ends in one of three ways: with data, with an error for a corrupt folder, or with success and a
 * null pointer when there is nothing to use.
 */
#include "Cache/CacheTestSupport.h"
#include "Cache/DataReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoravel::test {
namespace {

namespace fs = std::filesystem;

using Layout = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;

class Reader : public CacheTest {
protected:
    // Matches the length most cases put in their metadata, so expected() covers every offset they
    // use.
    Reader() { serve(12000); }
    void writeMetadata(const nlohmann::json& metadata) { writeFile(folder() / "metadata.json", metadata.dump()); }
    // The writer's id differs from the ids in the metadata files, which shows which of the two a
    // read keeps.
    platform::Result<std::shared_ptr<DownloadData>> read() {
        DataReader reader(makeFactory("item", "/writer/id/"), std::make_shared<DownloadData::Factory>());
        return reader.read();
    }
    // (offset, length, stored) of each segment.
    static std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> layout(DownloadData& data) {
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
        for (auto& segment : data.segments())
            out.emplace_back(segment->span().offset(), segment->span().length(), segment->downloadedBytes());
        return out;
    }
};

TEST_F(Reader, headerOnlyFirstSegment_givesOneEmptySegmentAndRewritesTheMetadata) {
    writeSegmentFile(folder() / "S0.segment", 0, {});
    writeMetadata({{"length", 1000}, {"id", "/someone/else/"}});
    auto data = read();
    ASSERT_TRUE(data && *data);
    // The end is the 1000 from the metadata, not the 12,000 bytes the server holds.
    EXPECT_EQ(layout(**data), (Layout{{0, 1000, 0}}));
    EXPECT_TRUE((*data)->acceptsByteRanges()); // missing key: ranges assumed
    auto metadata = nlohmann::json::parse(readFile(folder() / "metadata.json"));
    // The read wrote the metadata again with the writer's id and kept the length.
    EXPECT_EQ(metadata["id"], "/writer/id/");
    EXPECT_EQ(metadata["length"], 1000);
}

TEST_F(Reader, segmentFiles_becomeSegmentsUpToTheNextOffset) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 4000));
    writeSegmentFile(folder() / "S5000.segment", 5000, expected(5000, 10));
    writeMetadata({{"length", 12000}, {"id", "x"}, {"mime_type", "audio/mpeg"}, {"extra", {{"a", 1}}},
                   {"accepts_byte_ranges", true}});
    auto data = read();
    ASSERT_TRUE(data && *data);
    // The first segment stores 4000 of its 5000 bytes, so a gap is left before the next. The
    // second has 12000 - 5000 = 7000 bytes, of which 10 are stored.
    EXPECT_EQ(layout(**data), (Layout{{0, 5000, 4000}, {5000, 7000, 10}}));
    EXPECT_EQ((*data)->mimeType(), "audio/mpeg");
    EXPECT_EQ((*data)->extras(), (nlohmann::json{{"a", 1}}));
    EXPECT_NE(std::find(logger->messages.begin(), logger->messages.end(),
                        "DataSegment1(start-offset: 0, endoffset: 5000)"),
              logger->messages.end());
    EXPECT_NE(std::find(logger->messages.begin(), logger->messages.end(),
                        "DataSegment2(start-offset: 5000, endoffset: 12000)"),
              logger->messages.end());
    EXPECT_EQ(logger->messages.front(), "Read Data(\"/writer/id/\")");
}

// The header decides, not the name: S5000.segment with header 7000 moves the border to 7000,
// leaving 12000 - 7000 = 5000 bytes after it. A lone S5000.segment gets an empty segment put
// before it, but an S0.segment whose header says 300 makes the folder corrupt. A length of 5000
// leaves no room for a segment at 5000, so that folder is removed.
TEST_F(Reader, folderShapes_giveTheirSegmentsOrAreTreatedAsCorrupt) {
    struct File {
        std::string name;
        std::int64_t header;
        std::int64_t stored;
    };
    // `corrupt` is an error that leaves the folder in place and logs once. `removed` is a success
    // with a null pointer, and the folder is gone.
    enum class Outcome { segments, corrupt, removed };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::optional<nlohmann::json> metadata;
        Outcome outcome;
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> segments;
    } cases[] = {
        {"no first segment file", {{"S5000.segment", 5000, 0}}, nlohmann::json{{"length", 12000}},
         Outcome::segments, {{0, 5000, 0}, {5000, 7000, 0}}},
        {"header names another offset", {{"S0.segment", 0, 0}, {"S5000.segment", 7000, 0}},
         nlohmann::json{{"length", 12000}}, Outcome::segments, {{0, 7000, 0}, {7000, 5000, 0}}},
        {"two equal offsets", {{"S0.segment", 0, 0}, {"S5000.segment", 5000, 0}, {"S5001.segment", 5000, 0}},
         nlohmann::json{{"length", 12000}}, Outcome::corrupt, {}},
        {"lowest offset isn't 0", {{"S0.segment", 300, 10}, {"S500.segment", 500, 0}},
         nlohmann::json{{"length", 12000}}, Outcome::corrupt, {}},
        {"negative offset", {{"S0.segment", 0, 10}, {"S500.segment", -500, 0}}, nlohmann::json{{"length", 12000}},
         Outcome::corrupt, {}},
        {"length at the last offset", {{"S0.segment", 0, 0}, {"S5000.segment", 5000, 0}},
         nlohmann::json{{"length", 5000}}, Outcome::removed, {}},
        {"no metadata", {{"S0.segment", 0, 100}}, std::nullopt, Outcome::removed, {}},
        {"metadata not JSON", {{"S0.segment", 0, 100}}, nlohmann::json("{\"length\": 12"), Outcome::removed, {}},
        {"length not an integer", {{"S0.segment", 0, 100}}, nlohmann::json{{"length", "12000"}},
         Outcome::removed, {}},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        // A negative header can't index the served content, so its bytes would be taken from 0;
        // that case stores none.
        for (const auto& f : c.files)
            writeSegmentFile(folder() / f.name, f.header, expected(std::max<std::int64_t>(0, f.header), f.stored));
        // A string is written as it stands. Dumping it would add quotes and make valid JSON out of
        // the text that is meant to be broken.
        if (c.metadata)
            writeFile(folder() / "metadata.json", c.metadata->is_string() ? c.metadata->get<std::string>() : c.metadata->dump());
        // The count of one logged error below is per case.
        logger->errors.clear();
        auto data = read();
        switch (c.outcome) {
        case Outcome::segments:
            ASSERT_TRUE(data && *data) << c.name;
            EXPECT_EQ(layout(**data), c.segments) << c.name;
            break;
        case Outcome::corrupt:
            ASSERT_FALSE(data) << c.name;
            EXPECT_EQ(data.error(), DataReader::error(DataReaderError::dataCorrupt)) << c.name;
            EXPECT_TRUE(fs::exists(folder())) << c.name;
            EXPECT_EQ(logger->errors.size(), 1u) << c.name;
            EXPECT_EQ(logger->errors[0].domain, "Error.DataCorrupt") << c.name;
            break;
        case Outcome::removed:
            ASSERT_TRUE(data) << c.name;
            EXPECT_EQ(*data, nullptr) << c.name;
            EXPECT_FALSE(fs::exists(folder())) << c.name;
            break;
        }
    }
}

// None of the leftovers may become a segment. The temporary sibling holds a complete header for
// offset 0, which would clash with S0.segment if it counted. The bytes b8 0b are the start of a
// header for 3000 (0x0bb8), cut after two of eight. The strings are given lengths because they may
// hold zero bytes.
TEST_F(Reader, leftoversOfAnInterruptedWriter_loseNoStoredData) {
    struct Case {
        const char* name;
        std::string leftover;
        std::string content;
    } cases[] = {
        {"temporary sibling of a segment", ".S0.segment.tmp-Ab12Cd", std::string("\0\0\0\0\0\0\0\0", 8)},
        {"segment file cut inside its header", "S3000.segment", std::string("\xb8\x0b", 2)},
        {"empty segment file", "S4000.segment", ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        writeSegmentFile(folder() / "S0.segment", 0, expected(0, 5000));
        writeSegmentFile(folder() / "S6000.segment", 6000, expected(6000, 100));
        writeFile(folder() / c.leftover, c.content);
        writeFile(folder() / "metadata.json", nlohmann::json{{"length", 12000}, {"id", "x"}}.dump());
        auto data = read();
        ASSERT_TRUE(data && *data) << c.name;
        // Neither 3000 nor 4000 appears as an offset: the first segment runs on to 6000.
        EXPECT_EQ(layout(**data), (Layout{{0, 6000, 5000}, {6000, 6000, 100}})) << c.name;
        // Bytes 5000 to 6000 were never stored, so the read gives 5000 of the 6000 asked for.
        EXPECT_EQ((*data)->read(Span(0, 6000), StartDownload::no), expected(0, 5000)) << c.name;
    }
}

TEST_F(Reader, missingFolder_givesNothingAndCreatesNothing) {
    DataReader reader(std::make_shared<DownloadDataSegment::Factory>(DownloadDataSegment::Factory{
                          std::make_shared<DataWriter>(folder("gone").string(), "id"), downloader, openSegments, {}}),
                      std::make_shared<DownloadData::Factory>());
    // Comes after the reader and its writer are made, so the folder is missing when read() runs
    // even if making them created it.
    fs::remove_all(folder("gone"));
    auto data = reader.read();
    ASSERT_TRUE(data);
    // A missing folder is no error, just nothing to read.
    EXPECT_EQ(*data, nullptr);
    EXPECT_FALSE(fs::exists(folder("gone")));
}

} // namespace
} // namespace quoravel::test
