#include "platform/foundation/FileTail.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/media/CustomSchemeStream.h"
#include "platform/media/MediaAsset.h"
#include "TestDelegates.h"
#include "support/RunLoopFixture.h"
#include "support/StreamReader.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::CustomSchemeStream;
using platform::FileBytes;
using platform::FileTail;
using platform::MediaAsset;

// A file the main loop appends an asset to, behind a header of its own (so
// file and stream offsets differ), with the tail readers follow it by. It
// answers every request as a cache answers at the live edge: the bytes in
// the file from the request's offset with the tail, once; a request
// following the tail is only finished once its end is written. With
// `handsTail` off (after the tail closed) it answers by copy as bytes land.
class TailServingDelegate final : public platform::AssetResourceLoaderDelegate {
public:
    static constexpr std::int64_t header = 4;

    TailServingDelegate(const std::filesystem::path& path, std::string bytes) : bytes(std::move(bytes)) {
        file = platform::FileHandle::open(path, O_RDWR | O_CREAT | O_TRUNC);
        const std::uint8_t head[header] = {'H', 'E', 'A', 'D'};
        if (!file || !file->writeAt(head, {}, 0))
            ADD_FAILURE() << "could not make " << path;
        tail = std::make_shared<FileTail>(header);
    }

    bool shouldWaitForLoadingOfRequestedResource(
        platform::AssetResourceLoader&, const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        received.push_back(request);
        if (auto* info = request->contentInformationRequest()) {
            info->contentType = "audio/wav";
            info->contentLength = static_cast<std::int64_t>(bytes.size());
            info->byteRangeAccessSupported = true;
        }
        pending.push_back(request);
        pump();
        return true;
    }
    void didCancelLoadingRequest(platform::AssetResourceLoader&,
                                 const std::shared_ptr<platform::ResourceLoadingRequest>&) override {}

    // Writes the next `count` bytes of the asset and moves the tail on.
    void append(std::int64_t count) {
        count = std::min(count, static_cast<std::int64_t>(bytes.size()) - written);
        auto from = reinterpret_cast<const std::uint8_t*>(bytes.data()) + written;
        if (!file->writeAt(std::span(from, static_cast<std::size_t>(count)), {}, header + written))
            ADD_FAILURE() << "write failed";
        written += count;
        tail->advance(header + written);
        pump();
    }
    // As a segment file's owner does before it stops writing: later
    // answers go by copy.
    void closeTail() {
        tail->close();
        handsTail = false;
    }

    void pump() {
        for (auto& request : pending) {
            if (request->isFinished() || request->isCancelled())
                continue;
            auto* data = request->dataRequest();
            const std::int64_t end = std::min<std::int64_t>(data->requestedOffset() + data->requestedLength(),
                                                            static_cast<std::int64_t>(bytes.size()));
            if (!data->followsOpenTail() && data->currentOffset() < std::min(end, written)) {
                const std::int64_t at = data->currentOffset();
                ++answers;
                if (handsTail)
                    data->respondWithCachedBytes(
                        {FileBytes{file, header + at, static_cast<std::size_t>(written - at), tail}});
                else
                    data->respondWithData(std::string_view(bytes).substr(
                        static_cast<std::size_t>(at), static_cast<std::size_t>(std::min(end, written) - at)));
            }
            if (data->currentOffset() >= end)
                request->finishLoading();
        }
        std::erase_if(pending, [](const auto& r) { return r->isFinished() || r->isCancelled(); });
    }

    std::string bytes;
    std::shared_ptr<platform::FileHandle> file;
    std::shared_ptr<FileTail> tail;
    std::int64_t written = 0;
    bool handsTail = true;
    int answers = 0;
    std::vector<std::shared_ptr<platform::ResourceLoadingRequest>> received, pending;
};

class CustomSchemeStreamTail : public RealRunLoopFixture {
protected:
    void serve(std::string bytes) {
        delegate_ = std::make_shared<TailServingDelegate>(temp_.path() / "segment", std::move(bytes));
        asset_ = MediaAsset::withURL("streaming://host/item");
        asset_->resourceLoader().setDelegate(delegate_);
    }
    // A reader on its own thread, as the engine's.
    void startReader(StreamReader& reader, platform::Duration readTimeout = 30s, std::int64_t pauseAt = -1) {
        reader.start(std::make_shared<CustomSchemeStream>(asset_->url(), asset_, loop(), readTimeout), pauseAt);
    }
    // Appends `step` bytes a time, running the loop between, until `until`;
    // never past `limit`.
    bool appendUntil(const std::function<bool()>& until, std::int64_t step = 64 * 1024 + 13,
                     std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!until()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Only while someone waits, so readers meet the file at its end.
            const bool more = delegate_->written < static_cast<std::int64_t>(delegate_->bytes.size()) &&
                              delegate_->written < limit && !delegate_->pending.empty();
            if (more)
                delegate_->append(step);
            loop().runOnce(more ? platform::Duration::zero() : platform::Duration(1ms));
        }
        return true;
    }
    void finish(StreamReader& reader) { reader.finish(*this); }

    TempDirectory temp_;
    std::shared_ptr<TailServingDelegate> delegate_;
    std::shared_ptr<MediaAsset> asset_;
};

// Readers at the live edge follow the file as it grows: each reads every
// byte once, in order, across several requests, each request finishes when
// the file reaches its end, and none is answered more than once.
TEST_F(CustomSchemeStreamTail, readersFollowingTheTail_readEveryByteOnceInOrder) {
    for (int readers : {1, 8}) {
        const std::string bytes = patternBytes(2 * CustomSchemeStream::ChunkLength + 300'007, 0x9E3779B9u + readers);
        serve(bytes);
        std::vector<StreamReader> engines(static_cast<std::size_t>(readers));
        for (auto& reader : engines)
            startReader(reader);
        const bool done = appendUntil([&] {
            return std::all_of(engines.begin(), engines.end(), [](const StreamReader& r) { return r.done.load(); });
        });
        for (auto& reader : engines)
            finish(reader);
        ASSERT_TRUE(done) << readers << " readers";
        for (auto& reader : engines) {
            EXPECT_EQ(reader.last, 0) << readers << " readers";
            EXPECT_TRUE(reader.bytes == bytes) << readers << " readers: read " << reader.bytes.size() << " of "
                                               << bytes.size();
            EXPECT_FALSE(reader.stream->failure());
        }
        // The open's request and one per chunk of the asset, each answered
        // at most once although hundreds of writes landed meanwhile.
        EXPECT_LE(delegate_->answers, static_cast<int>(delegate_->received.size())) << readers << " readers";
        for (const auto& request : delegate_->received) {
            EXPECT_TRUE(request->isFinished()) << "at " << request->dataRequest()->requestedOffset();
            EXPECT_FALSE(request->isCancelled());
        }
        asset_->resourceLoader().setDelegate({});
    }
}

// The tail closes while a reader holds bytes it published: answers after it
// start exactly where its end stopped, and a file cut short under the held
// bytes fails the read; no read ever gives bytes that are not the asset's.
TEST_F(CustomSchemeStreamTail, tailClosedMidRead_fallsBackToAnswers_orFailsWhenCut) {
    struct Case {
        const char* name;
        bool cut;
    } cases[] = {{"closed, then answered by copy", false}, {"closed and cut short", true}};
    for (const auto& c : cases) {
        const std::string bytes = patternBytes(CustomSchemeStream::ChunkLength + 500'000, c.cut ? 7u : 11u);
        serve(bytes);
        StreamReader reader;
        constexpr std::int64_t pauseAt = 1'000'000;
        startReader(reader, 30s, pauseAt);
        // The file stays close ahead of the reader, which follows it when it holds still.
        ASSERT_TRUE(appendUntil([&] { return reader.count >= pauseAt; }, 64 * 1024 + 13, pauseAt + 100'000)) << c.name;
        // The file grows on while the reader holds still; then its tail closes.
        for (int i = 0; i < 5; ++i)
            delegate_->append(100'003);
        const std::int64_t closedAt = delegate_->written;
        delegate_->closeTail();
        std::int64_t cutAt = -1;
        if (c.cut) {
            cutAt = reader.count + 50'000;
            ASSERT_EQ(::ftruncate(delegate_->file->descriptor(), TailServingDelegate::header + cutAt), 0);
        }
        // The request following the tail took its end in.
        ASSERT_FALSE(delegate_->pending.empty()) << c.name;
        EXPECT_EQ(delegate_->pending.back()->dataRequest()->currentOffset(), closedAt) << c.name;
        EXPECT_FALSE(delegate_->pending.back()->dataRequest()->followsOpenTail()) << c.name;
        reader.release();
        const int answersBefore = delegate_->answers;
        if (!c.cut) {
            EXPECT_TRUE(appendUntil([&] { return reader.done.load(); })) << c.name;
        }
        finish(reader);
        EXPECT_TRUE(reader.bytes == bytes.substr(0, reader.bytes.size()))
            << c.name << ": bytes that are not the asset's after " << reader.bytes.size();
        if (c.cut) {
            EXPECT_EQ(reader.last, -1) << c.name;
            EXPECT_LE(static_cast<std::int64_t>(reader.bytes.size()), cutAt) << c.name;
            auto failure = reader.stream->failure();
            ASSERT_TRUE(failure) << c.name;
            EXPECT_EQ(failure->code, platform::AssetResourceLoader::CutShort) << c.name;
        } else {
            EXPECT_EQ(reader.last, 0) << c.name;
            EXPECT_EQ(reader.bytes.size(), bytes.size()) << c.name;
            EXPECT_GT(delegate_->answers, answersBefore) << c.name << ": the rest came as answers";
        }
        asset_->resourceLoader().setDelegate({});
    }
}

// A reader waiting at the tail's end for bytes that don't come is woken by
// an abort at once, long before its read time-out, and fails nothing.
TEST_F(CustomSchemeStreamTail, abortWhileWaitingOnTheTail_returnsAtOnce) {
    serve(patternBytes(1'000'000, 3));
    StreamReader reader;
    startReader(reader, 120s);
    ASSERT_TRUE(appendUntil([&] { return reader.count >= 200'000; }, 50'000, 300'000));
    const std::int64_t written = delegate_->written;
    ASSERT_TRUE(waitUntil([&] { return reader.count == written; }, 20s));
    ASSERT_FALSE(delegate_->pending.empty());
    EXPECT_TRUE(delegate_->pending.back()->dataRequest()->followsOpenTail());
    reader.stream->abort();
    EXPECT_TRUE(waitUntil([&] { return reader.done.load(); }, 20s)) << "the abort did not wake the reader";
    finish(reader);
    EXPECT_EQ(reader.last, -1);
    EXPECT_FALSE(reader.stream->failure()) << "an aborted read is no failure";
    EXPECT_TRUE(reader.bytes == delegate_->bytes.substr(0, static_cast<std::size_t>(written)));
}

// A tail wakes a sleeping waiter when it grows or closes, and when told
// to look at its waiter's own reason to stop.
TEST(FileTail, waiters_wakeOnGrowthCloseAndStop) {
    struct Case {
        const char* name;
        FileTail::Wait expected;
    } cases[] = {{"grew", FileTail::Wait::grew},
                 {"closed", FileTail::Wait::closed},
                 {"stopped", FileTail::Wait::stopped}};
    for (const auto& c : cases) {
        FileTail tail(100);
        std::atomic<bool> stop{false}, started{false};
        FileTail::Wait outcome = FileTail::Wait::timedOut;
        std::thread waiter([&] {
            started = true;
            outcome = tail.waitBeyond(100, std::chrono::steady_clock::now() + 60s, [&] { return stop.load(); });
        });
        while (!started)
            std::this_thread::yield();
        if (c.expected == FileTail::Wait::grew) {
            tail.advance(90); // never back
            tail.advance(150);
        } else if (c.expected == FileTail::Wait::closed) {
            tail.close();
            tail.advance(200); // ignored once closed
        } else {
            stop = true;
            tail.wakeWaiters();
        }
        waiter.join();
        EXPECT_EQ(outcome, c.expected) << c.name;
        EXPECT_EQ(tail.end(), c.expected == FileTail::Wait::grew ? 150 : 100) << c.name;
    }
    FileTail quiet(5);
    EXPECT_EQ(quiet.waitBeyond(5, std::chrono::steady_clock::now(), {}), FileTail::Wait::timedOut);
}

} // namespace
} // namespace quoravel::test
