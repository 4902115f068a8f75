#include "Cache/CacheTestSupport.h"
#include "Cache/DataCache.h"
#include "Cache/DownloadData.h"
#include "Cache/ResourceLoader.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/media/CustomSchemeStream.h"
#include "platform/media/MediaAsset.h"
#include "support/StreamReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::CustomSchemeStream;
using Priority = ResourceLoader::RequestPriority;

// An item streamed while its download runs, stepped here a chunk at a
// time: the engine's readers (real streams on threads of their own) sit at
// the live edge of the segment file being written.
class LoaderTail : public CacheTest {
protected:
    LoaderTail() : CacheTest(ClockKind::Real) {}

    void open(std::int64_t size, Priority priority) {
        serve(size);
        auto made = DataCache::make((temp.path() / "cache").string() + "/", std::make_shared<DownloadData::Factory>(),
                                    openSegments, nullptr);
        ASSERT_TRUE(made);
        cache = *made;
        loader = ResourceLoader::make(cache, downloader, id, priority);
        // The readers are the engine here: an asset of their own on the
        // loader's streaming URL, without the player item's duration probe.
        loader->openData();
        asset = platform::MediaAsset::withURL(*ResourceLoader::streamingURL(downloader->url()));
        recorder = std::make_shared<RequestRecorder>(loader);
        asset->resourceLoader().setDelegate(recorder);
    }
    void startReader(StreamReader& reader, std::int64_t pauseAt = -1) {
        reader.start(std::make_shared<CustomSchemeStream>(asset->url(), asset, loop(), 30s), pauseAt);
    }
    // Steps the running download a chunk at a time (an odd size, so bytes
    // wait for their page), running the loop between, until `until`; never
    // past `limit` bytes.
    bool stepUntil(const std::function<bool()>& until, std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!until()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Only while someone waits, so readers meet the file at its end.
            auto running = downloader->downloading();
            if (!running.empty() && !loader->pendingRequests().empty() && running.front()->sent() < limit)
                running.front()->step(64 * 1024 + 13);
            for (const auto& request : loader->pendingRequests())
                sawTail = sawTail || request->dataRequest()->followsOpenTail();
            loop().runOnce(running.empty() ? platform::Duration(1ms) : platform::Duration::zero());
        }
        return true;
    }
    void finish(StreamReader& reader) { reader.finish(*this); }
    std::string content() const { return std::string(server->content.begin(), server->content.end()); }

    const std::string id = "/uploader/live/";
    std::shared_ptr<DataCache> cache;
    std::shared_ptr<ResourceLoader> loader;
    std::shared_ptr<platform::MediaAsset> asset;
    std::shared_ptr<RequestRecorder> recorder;
    bool sawTail = false;
};

// Readers at the live edge follow the segment file as the download appends
// to it: each gets every byte once, in order, and every request is finished
// when the file reaches its end, with none left waiting.
TEST_F(LoaderTail, readersAtTheLiveEdge_followTheDownload_andGetEveryByteOnce) {
    struct Case {
        int readers;
        Priority priority;
    } cases[] = {{1, Priority::firstInFirstOut}, {8, Priority::simultaneous}, {8, Priority::firstInFirstOut}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.readers) + " readers";
        open(2 * CustomSchemeStream::ChunkLength + 77'777, c.priority);
        sawTail = false;
        std::vector<StreamReader> readers(static_cast<std::size_t>(c.readers));
        for (auto& reader : readers)
            startReader(reader);
        const bool done = stepUntil([&] {
            return std::all_of(readers.begin(), readers.end(), [](const StreamReader& r) { return r.done.load(); });
        });
        for (auto& reader : readers)
            finish(reader);
        ASSERT_TRUE(done) << name;
        EXPECT_TRUE(sawTail) << name << ": no request followed the segment file";
        for (auto& reader : readers) {
            EXPECT_EQ(reader.last, 0) << name;
            EXPECT_TRUE(reader.bytes == content()) << name << ": read " << reader.bytes.size();
            EXPECT_FALSE(reader.stream->failure()) << name;
        }
        for (const auto& request : recorder->received) {
            EXPECT_TRUE(request->isFinished()) << name << " at " << request->dataRequest()->requestedOffset();
            EXPECT_FALSE(request->isCancelled()) << name;
        }
        drain();
        EXPECT_TRUE(loader->pendingRequests().empty()) << name;
        EXPECT_EQ(loader->stateError(), std::nullopt) << name;
        asset->resourceLoader().setDelegate({});
        loader.reset();
        cache.reset();
        std::filesystem::remove_all(temp.path() / "cache");
    }
}

// The download stops while a reader follows its file, and the item is
// evicted while another does: the reader takes the answers again from where
// the file's end stopped, the download goes on from there, and every byte
// read is the remote file's.
TEST_F(LoaderTail, tailClosedOrFileEvictedMidRead_readerGetsOnlyTheRemoteBytes) {
    struct Case {
        const char* name;
        bool stop;
    } cases[] = {{"download stopped, then taken up again", true}, {"item evicted", false}};
    for (const auto& c : cases) {
        open(CustomSchemeStream::ChunkLength + 300'000, Priority::firstInFirstOut);
        StreamReader reader;
        constexpr std::int64_t pauseAt = 600'000;
        startReader(reader, pauseAt);
        // The file stays close ahead of the reader, which follows it when it holds still.
        ASSERT_TRUE(stepUntil([&] { return reader.count >= pauseAt; }, pauseAt + 100'000)) << c.name;
        // The file grows on past what the reader took, then changes hands.
        for (int i = 0; i < 4; ++i)
            downloader->downloading().front()->step(100'003);
        ASSERT_EQ(loader->pendingRequests().size(), 1u) << c.name;
        auto request = loader->pendingRequests().front();
        ASSERT_TRUE(request->dataRequest()->followsOpenTail()) << c.name;
        if (c.stop) {
            const std::int64_t inFile = loader->data()->segments().front()->dataSegmentReadWriter().bytesInFile();
            loader->data()->stopDownloads();
            EXPECT_FALSE(request->dataRequest()->followsOpenTail()) << c.name;
            EXPECT_EQ(request->dataRequest()->currentOffset(), inFile) << c.name << ": where the tail stopped";
            // Asked again, the loader answers and starts the download from
            // the first missing byte.
            loader->processPendingRequests();
        } else {
            cache->removeItemWithId(id);
        }
        reader.release();
        const bool done = stepUntil([&] { return reader.done.load(); });
        finish(reader);
        ASSERT_TRUE(done) << c.name;
        EXPECT_EQ(reader.last, 0) << c.name;
        EXPECT_TRUE(reader.bytes == content()) << c.name << ": read " << reader.bytes.size();
        EXPECT_TRUE(request->isFinished()) << c.name;
        asset->resourceLoader().setDelegate({});
        loader.reset();
        cache.reset();
        std::filesystem::remove_all(temp.path() / "cache");
    }
}

// A reader follows the later of two segments as its download appends to
// it when the earlier one's download reaches it and the two merge (the
// later file copied into the earlier by the merge worker and removed): the
// tail closes first, the reader takes answers again from the merged
// segment, and reads on to the end getting the remote bytes only.
TEST_F(LoaderTail, laterSegmentMergedWhileFollowed_readerGetsOnlyTheRemoteBytes) {
    constexpr std::int64_t size = 3'000'000, later = 1'000'000;
    open(size, Priority::simultaneous);
    // The head: one reader takes the first bytes and lets its stream go.
    {
        StreamReader head;
        startReader(head, 100'000);
        ASSERT_TRUE(stepUntil([&] { return head.count >= 100'000; }, 200'000));
        head.stream->abort();
        finish(head);
    }
    // The later reader starts at `later`: a segment of its own, downloading.
    StreamReader reader;
    reader.stream = std::make_shared<CustomSchemeStream>(asset->url(), asset, loop(), 30s);
    reader.thread = std::thread([&] {
        if (reader.stream->open() && reader.stream->seek(later) == later) {
            char buffer[64 * 1024];
            while ((reader.last = reader.stream->read(buffer, sizeof buffer)) > 0) {
                reader.bytes.append(buffer, static_cast<std::size_t>(reader.last));
                reader.count = static_cast<std::int64_t>(reader.bytes.size());
            }
        }
        reader.done = true;
    });
    auto downloadFrom = [&](std::int64_t offset) -> std::shared_ptr<ScriptedDownload> {
        for (auto& download : downloader->downloading())
            if (download->span().offset() == offset)
                return download;
        return nullptr;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The later segment's download runs while the reader follows it.
    while (reader.count < 300'000 && std::chrono::steady_clock::now() < deadline) {
        if (auto download = downloadFrom(later); download && download->sent() < 400'000)
            download->step(64 * 1024 + 13);
        for (const auto& request : loader->pendingRequests())
            sawTail = sawTail || request->dataRequest()->followsOpenTail();
        loop().runOnce(1ms);
    }
    ASSERT_GE(reader.count, 300'000);
    EXPECT_TRUE(sawTail) << "the reader never followed the later segment's file";
    ASSERT_EQ(loader->data()->segments().size(), 2u);
    // The earlier segment fills its gap; the two merge while the later
    // one's download runs on.
    auto earlier = loader->data()->segments().front();
    earlier->startDownload();
    while (loader->data()->segments().size() > 1 && std::chrono::steady_clock::now() < deadline) {
        for (auto& download : downloader->downloading())
            if (download->span().offset() < later)
                download->step(64 * 1024 + 13);
        loop().runOnce(platform::Duration::zero());
    }
    ASSERT_EQ(loader->data()->segments().size(), 1u) << "the segments never merged";
    const bool done = stepUntil([&] { return reader.done.load(); });
    finish(reader);
    ASSERT_TRUE(done);
    EXPECT_EQ(reader.last, 0);
    EXPECT_TRUE(reader.bytes == content().substr(later)) << "read " << reader.bytes.size();
    EXPECT_FALSE(reader.stream->failure());
}

} // namespace
} // namespace quoravel::test
