#include "Cache/CacheTestSupport.h"
#include "Cache/DataReader.h"
#include "Cache/DownloadData.h"
#include "Cache/DownloadDataSegment.h"
#include "Cache/MergeWorker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>

namespace quoravel::test {
namespace {

namespace fs = std::filesystem;

class MergeEvents final : public DownloadDataSegmentDelegate {
public:
    std::vector<std::string> events;
    void dataSegmentDidStartDownloading(DownloadDataSegment&) override { events.push_back("start"); }
    void dataSegmentDidReceiveData(DownloadDataSegment&) override { events.push_back("data"); }
    void dataSegmentDidFinishDownloading(DownloadDataSegment&) override { events.push_back("finish"); }
    void dataSegmentMissingContentLength(DownloadDataSegment&) override { events.push_back("no-length"); }
    void dataSegmentDidFinishMerging(DownloadDataSegment&) override { events.push_back("merged"); }
};

// Merges large enough for the merge worker: only a few KiB may be copied on
// the loop, and the segments hold hundreds.
class MergeOffTheLoop : public CacheTest {
protected:
    static constexpr std::int64_t size = 2'000'000;
    static constexpr std::int64_t headLength = 600'000;

    MergeOffTheLoop() {
        serve(size);
        factory = makeFactory();
        factory->mergeOnTheLoopUpTo = 16 * 1024;
    }
    std::shared_ptr<ScriptedDownload> current(DownloadDataSegment& segment) {
        return std::static_pointer_cast<ScriptedDownload>(segment.download());
    }
    // Every stored byte, read the way the media engine's loader reads: by
    // view into a buffer, chunk after chunk.
    Bytes readAll(DownloadDataSegment& segment) {
        Bytes all, scratch(100'000);
        for (std::int64_t at = segment.span().offset();;) {
            auto bytes = segment.view(Span(at, size - at), StartDownload::no, scratch);
            if (bytes.empty())
                return all;
            all.insert(all.end(), bytes.begin(), bytes.end());
            at += static_cast<std::int64_t>(bytes.size());
        }
    }
    std::int64_t fileBytes(const fs::path& path) {
        return static_cast<std::int64_t>(fs::file_size(path)) - DataSegmentReadWriter::headerWidth;
    }
    std::shared_ptr<DownloadDataSegment::Factory> factory;
    std::shared_ptr<MergeEvents> events = std::make_shared<MergeEvents>();
};

// The later segment goes on downloading into its own file while the worker
// copies it; reads across both files give the remote bytes all along, and
// the merge ends once the worker has caught up with the download.
TEST_F(MergeOffTheLoop, mergeWhileDownloading_servesEveryByteAndEndsInOneFile) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, headLength));
    writeSegmentFile(folder() / "S600000.segment", headLength, expected(headLength, 500'000));
    auto first = DownloadDataSegment::make(Span(0, headLength), factory);
    auto second = DownloadDataSegment::make(Span(headLength, size - headLength), factory);
    second->setDelegate(events);
    second->startDownload();
    auto download = current(*second);

    auto merged = first->merge(*second);
    ASSERT_TRUE(merged);
    auto segment = *merged;
    EXPECT_TRUE(segment->isMerging());
    EXPECT_EQ(segment->downloadedBytes(), 1'100'000);
    EXPECT_TRUE(openSegments->filePathInUse((folder() / "S600000.segment").string()));
    EXPECT_EQ(readAll(*segment), expected(0, 1'100'000));

    // Chunks arrive between the worker's rounds and are served at once.
    ASSERT_TRUE(download->step(0));
    std::int64_t downloaded = 1'100'000;
    for (int round = 0; round < 4 && segment->isMerging(); ++round) {
        ASSERT_TRUE(download->step(100'000));
        downloaded += 100'000;
        EXPECT_EQ(segment->downloadedBytes(), downloaded);
        EXPECT_EQ(readAll(*segment), expected(0, downloaded)) << round;
        drain();
    }
    ASSERT_TRUE(waitUntil([&] { return !segment->isMerging(); }));
    EXPECT_EQ(std::count(events->events.begin(), events->events.end(), "merged"), 1);
    EXPECT_FALSE(fs::exists(folder() / "S600000.segment"));
    EXPECT_EQ(fileBytes(folder() / "S0.segment"), downloaded);
    EXPECT_EQ(readAll(*segment), expected(0, downloaded));

    downloader->pumpAll(70'000);
    EXPECT_TRUE(segment->isComplete());
    EXPECT_EQ(readAll(*segment), expected(0, size));
    segment.reset();
    EXPECT_EQ(readFile(folder() / "S0.segment").substr(8), [&] {
        auto all = expected(0, size);
        return std::string(all.begin(), all.end());
    }());
    EXPECT_TRUE(logger->errors.empty());
}

// A run of complete segments: the data merges them from the start of the
// file, one worker merge at a time, and serves the right bytes at every turn.
TEST_F(MergeOffTheLoop, dataOfManySegments_mergesThemAllThroughTheWorker) {
    std::vector<std::shared_ptr<DownloadDataSegment>> segments;
    for (std::int64_t at = 0; at < size; at += 250'000) {
        writeSegmentFile(folder() / DownloadDataSegment::fileName(at), at, expected(at, 250'000));
        segments.push_back(DownloadDataSegment::make(Span(at, 250'000), factory));
    }
    auto data = DownloadData::make(std::move(segments), factory, true);
    std::size_t turns = 0;
    auto servesAll = [&] {
        Bytes all, scratch(300'000);
        for (std::int64_t at = 0; at < size;) {
            auto bytes = data->view(Span(at, size - at), StartDownload::no, scratch);
            if (bytes.empty())
                break;
            all.insert(all.end(), bytes.begin(), bytes.end());
            at += static_cast<std::int64_t>(bytes.size());
        }
        return all == expected(0, size);
    };
    ASSERT_TRUE(waitUntil([&] {
        ++turns;
        EXPECT_TRUE(servesAll()) << "turn " << turns;
        return data->segments().size() == 1 && !data->segments()[0]->isMerging();
    }));
    EXPECT_GT(turns, 1u) << "the merges went to the worker";
    EXPECT_TRUE(data->segments()[0]->isComplete());
    EXPECT_EQ(data->bytesCopiedByMerges(), size - 250'000);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder()))
        files += entry.path().extension() == ".segment";
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(fileBytes(folder() / "S0.segment"), size);
}

// A run of complete segments joins the start segment at once, each as one
// more copy for the worker while the earlier ones are still under way. At
// every turn of the loop the item reads right, and its files, taken as a
// process killed at that instant would leave them, open again as an item
// holding every stored byte: the later files go in file order, each once
// its bytes are in the start segment's file.
TEST_F(MergeOffTheLoop, mergesIntoAMergingSegment_runTogetherAndLeaveSoundFilesAtEveryTurn) {
    const std::int64_t part = 250'000;
    std::vector<std::shared_ptr<DownloadDataSegment>> segments;
    for (std::int64_t at = 0; at < size; at += part) {
        writeSegmentFile(folder() / DownloadDataSegment::fileName(at), at, expected(at, part));
        segments.push_back(DownloadDataSegment::make(Span(at, part), factory));
    }
    factory->dataWriter->saveMetadata(size, std::string("audio/mpeg"), true, std::nullopt);
    auto data = DownloadData::make(std::move(segments), factory, true);
    ASSERT_EQ(data->segments().size(), 1u) << "every neighbour joined the merging start segment";
    EXPECT_TRUE(data->segments()[0]->isMerging());
    EXPECT_EQ(data->segments()[0]->downloadedBytes(), size);

    auto readsAll = [&](DownloadData& item) {
        Bytes all, scratch(300'000);
        for (std::int64_t at = 0; at < size;) {
            auto bytes = item.view(Span(at, size - at), StartDownload::no, scratch);
            if (bytes.empty())
                break;
            all.insert(all.end(), bytes.begin(), bytes.end());
            at += static_cast<std::int64_t>(bytes.size());
        }
        return all == expected(0, size);
    };
    std::size_t turns = 0;
    ASSERT_TRUE(waitUntil([&] {
        ++turns;
        SCOPED_TRACE(turns);
        EXPECT_TRUE(readsAll(*data));
        // Later files first: only this thread removes them, and the worker
        // writes only where a later file still holds the bytes.
        fs::path kill = temp.path() / ("kill" + std::to_string(turns));
        fs::create_directories(kill);
        for (std::int64_t at = part; at < size; at += part) {
            auto name = DownloadDataSegment::fileName(at);
            if (fs::exists(folder() / name))
                fs::copy_file(folder() / name, kill / name);
        }
        // Removed in file order: the files still there are the last ones.
        bool seen = false;
        for (std::int64_t at = part; at < size; at += part) {
            bool there = fs::exists(kill / DownloadDataSegment::fileName(at));
            EXPECT_TRUE(!seen || there) << "file at " << at << " removed before an earlier one";
            seen = seen || there;
        }
        fs::copy_file(folder() / "S0.segment", kill / "S0.segment");
        fs::copy_file(folder() / "metadata.json", kill / "metadata.json");
        {
            auto killedFactory = makeFactory("kill" + std::to_string(turns));
            auto opened = DataReader(killedFactory, std::make_shared<DownloadData::Factory>()).read();
            EXPECT_TRUE(opened && *opened && readsAll(**opened));
        }
        return data->segments().size() == 1 && !data->segments()[0]->isMerging();
    }));
    EXPECT_EQ(data->bytesCopiedByMerges(), size - part);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder()))
        files += entry.path().extension() == ".segment";
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(fileBytes(folder() / "S0.segment"), size);
    EXPECT_TRUE(readsAll(*data));
    EXPECT_TRUE(logger->errors.empty());
}

// What a process killed at any instant of a merge leaves on disk: the
// earlier file holding its own bytes and any part of the later one's, the
// later file whole until every byte is copied, and then only the earlier
// one. Opening it again loses no stored byte and serves no wrong one, and
// the merge then runs to its end.
TEST_F(MergeOffTheLoop, mergeInterruptedAnywhere_losesNothingWhenOpenedAgain) {
    const std::int64_t later = 900'000;
    const std::int64_t states[] = {0, 1, 4096 - 8, 333'333, later - 1, later, -1};
    for (std::int64_t copied : states) {
        SCOPED_TRACE(copied);
        fs::remove_all(folder());
        Bytes first = expected(0, headLength);
        if (copied > 0) {
            auto part = expected(headLength, copied);
            first.insert(first.end(), part.begin(), part.end());
        }
        if (copied < 0) { // the later file removed, the copy whole
            auto part = expected(headLength, later);
            first.insert(first.end(), part.begin(), part.end());
        }
        writeSegmentFile(folder() / "S0.segment", 0, first);
        if (copied >= 0)
            writeSegmentFile(folder() / "S600000.segment", headLength, expected(headLength, later));
        factory->dataWriter->saveMetadata(size, std::string("audio/mpeg"), true, std::nullopt);

        auto opened = DataReader(factory, std::make_shared<DownloadData::Factory>()).read();
        ASSERT_TRUE(opened && *opened);
        auto data = *opened;
        ASSERT_FALSE(data->segments().empty());
        std::int64_t stored = 0;
        for (const auto& segment : data->segments())
            stored += segment->downloadedBytes();
        EXPECT_EQ(stored, headLength + later);
        Bytes all, scratch(size);
        for (std::int64_t at = 0; at < headLength + later;) {
            auto bytes = data->view(Span(at, size - at), StartDownload::no, scratch);
            ASSERT_FALSE(bytes.empty()) << at;
            all.insert(all.end(), bytes.begin(), bytes.end());
            at += static_cast<std::int64_t>(bytes.size());
        }
        EXPECT_EQ(all, expected(0, headLength + later));

        ASSERT_TRUE(waitUntil([&] { return data->segments().size() == 1 && !data->segments()[0]->isMerging(); }));
        data->stopDownloads();
        EXPECT_FALSE(fs::exists(folder() / "S600000.segment"));
        EXPECT_EQ(fileBytes(folder() / "S0.segment"), headLength + later);
        data.reset();
        auto again = DataReader(factory, std::make_shared<DownloadData::Factory>()).read();
        ASSERT_TRUE(again && *again);
        EXPECT_EQ((*again)->segments()[0]->downloadedBytes(), headLength + later);
        EXPECT_EQ((*again)->read(Span(0, 100), StartDownload::no), expected(0, 100));
        EXPECT_EQ((*again)->read(Span(headLength + later - 100, 100), StartDownload::no),
                  expected(headLength + later - 100, 100));
    }
}

// Releasing the item while the worker copies stops the copy and loses
// nothing: both files stay readable as the two segments.
TEST_F(MergeOffTheLoop, itemReleasedMidMerge_keepsBothSegmentsOnDisk) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, headLength));
    writeSegmentFile(folder() / "S600000.segment", headLength, expected(headLength, size - headLength));
    factory->dataWriter->saveMetadata(size, std::string("audio/mpeg"), true, std::nullopt);
    {
        auto first = DownloadDataSegment::make(Span(0, headLength), factory);
        auto second = DownloadDataSegment::make(Span(headLength, size - headLength), factory);
        auto merged = first->merge(*second);
        ASSERT_TRUE(merged);
        EXPECT_TRUE((*merged)->isMerging());
    }
    factory.reset(); // the worker goes with the last holder of the factory
    drain();
    EXPECT_TRUE(fs::exists(folder() / "S600000.segment"));
    factory = makeFactory();
    auto opened = DataReader(factory, std::make_shared<DownloadData::Factory>()).read();
    ASSERT_TRUE(opened && *opened);
    auto data = *opened;
    EXPECT_EQ(data->read(Span(0, headLength), StartDownload::no), expected(0, headLength));
    EXPECT_EQ(data->read(Span(headLength, size), StartDownload::no), expected(headLength, size - headLength));
}

TEST(MergeWorkerCopy, copyNow_placesTheBytesAtTheGivenOffsets) {
    TempDirectory temp;
    auto from = temp.path() / "from";
    auto to = temp.path() / "to";
    std::string source(10'000'000, '\0');
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>(i * 7 + i / 4099);
    writeFile(from, source);
    writeFile(to, std::string(100, 'x'));
    MergeWorker::Copy copy{platform::FileHandle::open(from, O_RDONLY), 3, platform::FileHandle::open(to, O_WRONLY),
                           50, 9'000'000};
    EXPECT_EQ(MergeWorker::copyNow(copy), 9'000'000);
    auto result = readFile(to);
    ASSERT_EQ(result.size(), 9'000'050u);
    EXPECT_EQ(result.substr(0, 50), std::string(50, 'x'));
    EXPECT_TRUE(result.substr(50) == source.substr(3, 9'000'000));
    // Past the source's end: what is there is copied, and the count says so.
    copy.fromOffset = source.size() - 10;
    copy.count = 100;
    EXPECT_EQ(MergeWorker::copyNow(copy), 10);
}

} // namespace
} // namespace quoravel::test
