#include "TestDelegates.h"

#include "platform/media/CustomSchemeStream.h"
#include "platform/media/MediaAsset.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <mpv/client.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::CustomSchemeStream;
using platform::MediaAsset;

// The stream's engine side runs on its own thread, as libmpv's would, while
// the test's main loop hosts the delegate.
class CustomSchemeStreamTest : public RealRunLoopFixture {
protected:
    void makeStream(std::string bytes, platform::Duration readTimeout = 10s) {
        delegate_ = std::make_shared<ByteServingDelegate>(std::move(bytes));
        asset_ = MediaAsset::withURL("streaming://host/item");
        asset_->resourceLoader().setDelegate(delegate_);
        stream_ = std::make_shared<CustomSchemeStream>(asset_->url(), asset_, loop(), readTimeout);
    }

    // Runs `work` on an engine thread and the main loop until it is done.
    template <class Work>
    void onEngineThread(Work work) {
        std::atomic<bool> done{false};
        std::thread engine([&] {
            work();
            done = true;
        });
        bool finished = waitUntil([&] { return done.load(); }, 20s);
        engine.join();
        ASSERT_TRUE(finished);
    }

    std::string readToEnd() {
        std::string out;
        char buffer[64 * 1024];
        while (true) {
            auto n = stream_->read(buffer, sizeof buffer);
            if (n <= 0) {
                lastRead_ = n;
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::shared_ptr<ByteServingDelegate> delegate_;
    std::shared_ptr<MediaAsset> asset_;
    std::shared_ptr<CustomSchemeStream> stream_;
    std::int64_t lastRead_ = 1;
};

TEST_F(CustomSchemeStreamTest, read_acrossSeveralRequests_givesTheDelegatesBytesThenEnd) {
    const std::string bytes = patternBytes(CustomSchemeStream::ChunkLength * 2 + 12345);
    makeStream(bytes);
    bool opened = false;
    std::string read;
    std::int64_t size = 0;
    onEngineThread([&] {
        opened = stream_->open();
        size = stream_->size();
        read = readToEnd();
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(lastRead_, 0);
    EXPECT_TRUE(read == bytes) << "read " << read.size() << " of " << bytes.size() << " bytes";
    ASSERT_GE(delegate_->received.size(), 4u);
    EXPECT_NE(delegate_->received[0]->contentInformationRequest(), nullptr);
    EXPECT_EQ(delegate_->received[0]->dataRequest()->requestedLength(), CustomSchemeStream::FirstRequestLength);
    for (std::size_t i = 1; i < delegate_->received.size(); ++i) {
        auto* data = delegate_->received[i]->dataRequest();
        EXPECT_EQ(delegate_->received[i]->contentInformationRequest(), nullptr);
        // Never past the announced length.
        EXPECT_LE(data->requestedOffset() + data->requestedLength(), static_cast<std::int64_t>(bytes.size()));
    }
}

// Answers by reference to a file are read on the engine's thread; mixed with
// copies, the stream still gives every byte in order.
TEST_F(CustomSchemeStreamTest, read_answersByFileReferenceAndByCopy_giveTheFilesBytes) {
    TempDirectory temp;
    const std::string bytes = patternBytes(CustomSchemeStream::ChunkLength + 3 * 64 * 1024 + 777);
    const auto path = temp.path() / "asset.bin";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    delegate_ = std::make_shared<ByteServingDelegate>(path);
    delegate_->byReference = true;
    asset_ = MediaAsset::withURL("streaming://host/item");
    asset_->resourceLoader().setDelegate(delegate_);
    stream_ = std::make_shared<CustomSchemeStream>(asset_->url(), asset_, loop(), 10s);
    std::string read;
    onEngineThread([&] {
        ASSERT_TRUE(stream_->open());
        read = readToEnd();
    });
    EXPECT_EQ(lastRead_, 0);
    EXPECT_TRUE(read == bytes) << "read " << read.size() << " of " << bytes.size() << " bytes";
}

// An answer by reference keeps its file open: removing the file after
// answering loses nothing, and a file cut short under the answer is an error
// for the reader, never bytes from elsewhere.
TEST_F(CustomSchemeStreamTest, heldFileAnswer_outlivesRemoval_andFailsWhenCutShort) {
    struct Case {
        const char* name;
        bool cut;
    } cases[] = {{"removed", false}, {"cut short", true}};
    for (const auto& c : cases) {
        TempDirectory temp;
        const std::string bytes = patternBytes(200'000);
        const auto path = temp.path() / "asset.bin";
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        makeStream(bytes);
        delegate_->answered = 1;
        std::atomic<std::int64_t> result{1};
        std::string read;
        std::thread engine([&] {
            char buffer[4096];
            if (!stream_->open() || stream_->read(buffer, 2) != 2)
                return;
            result = stream_->read(buffer, sizeof buffer);
            if (result > 0)
                read.assign(buffer, static_cast<std::size_t>(result.load()));
        });
        ASSERT_TRUE(waitUntil([&] { return !delegate_->held.empty(); })) << c.name;
        auto request = delegate_->held.front();
        auto file = platform::FileHandle::open(path, O_RDONLY);
        ASSERT_TRUE(file) << c.name;
        if (c.cut)
            std::filesystem::resize_file(path, 1000);
        else
            std::filesystem::remove(path);
        request->dataRequest()->respondWithData(platform::FileBytes{file, 2, 10'000});
        file.reset();
        bool answered = waitUntil([&] { return result.load() != 1; });
        stream_->abort();
        engine.join();
        ASSERT_TRUE(answered) << c.name;
        if (c.cut) {
            EXPECT_EQ(result.load(), -1) << c.name;
        } else {
            EXPECT_EQ(result.load(), 4096) << c.name;
            EXPECT_TRUE(read == bytes.substr(2, 4096)) << c.name;
        }
    }
}

// Answers a request with the content information and the cached span of the
// asset from the request's offset: the runs of files that lie from there up
// to `cachedEnd`, handed over at once, past the requested end. Every request
// is kept; one that starts at or past `cachedEnd` is held unanswered, as a
// request for bytes not yet on disk would be.
class SpanServingDelegate final : public platform::AssetResourceLoaderDelegate {
public:
    struct Run {
        std::shared_ptr<platform::FileHandle> file;
        std::int64_t start = 0;      // in the stream
        std::int64_t length = 0;
        std::int64_t fileOffset = 0; // of its first byte in the file
    };

    bool shouldWaitForLoadingOfRequestedResource(
        platform::AssetResourceLoader&, const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        received.push_back(request);
        if (auto* info = request->contentInformationRequest()) {
            info->contentType = "audio/wav";
            info->contentLength = length;
            info->byteRangeAccessSupported = true;
        }
        auto* data = request->dataRequest();
        const std::int64_t from = data->currentOffset();
        if (from >= cachedEnd)
            return true; // held
        std::vector<platform::FileBytes> span;
        for (const auto& run : runs) {
            const std::int64_t begin = std::max(from, run.start);
            const std::int64_t end = std::min(cachedEnd, run.start + run.length);
            if (begin < end)
                span.push_back(platform::FileBytes{run.file, run.fileOffset + begin - run.start,
                                                   static_cast<std::size_t>(end - begin)});
        }
        data->respondWithCachedBytes(std::move(span));
        if (data->currentOffset() >= data->requestedOffset() + data->requestedLength())
            request->finishLoading();
        return true;
    }

    std::int64_t length = 0;
    std::int64_t cachedEnd = 0;
    std::vector<Run> runs;
    std::vector<std::shared_ptr<platform::ResourceLoadingRequest>> received;
};

// The bytes on disk reach the reader in one hand-over: it reads across the
// files of the span, past the first request's two bytes, and seeks back
// inside it, all while the main loop is not run; the loop is asked again
// only where the span ends.
TEST_F(CustomSchemeStreamTest, cachedSpan_isReadWithoutTheMainLoop_untilItEnds) {
    struct Case {
        const char* name;
        std::int64_t cachedEnd; // the rest is not on disk
    } cases[] = {{"whole asset cached", 900'000}, {"first part cached", 700'000}};
    for (const auto& c : cases) {
        TempDirectory temp;
        const std::string bytes = patternBytes(900'000);
        const bool whole = c.cachedEnd == static_cast<std::int64_t>(bytes.size());
        auto span = std::make_shared<SpanServingDelegate>();
        span->length = static_cast<std::int64_t>(bytes.size());
        span->cachedEnd = c.cachedEnd;
        // Three files of 300,000 bytes, each behind a header of its own.
        for (int i = 0; i < 3; ++i) {
            const auto path = temp.path() / ("run" + std::to_string(i));
            std::ofstream out(path, std::ios::binary);
            out.write("HEAD", 4).write(bytes.data() + i * 300'000, 300'000);
            out.close();
            auto file = platform::FileHandle::open(path, O_RDONLY);
            ASSERT_TRUE(file);
            span->runs.push_back({file, i * 300'000, 300'000, 4});
        }
        asset_ = MediaAsset::withURL("streaming://host/item");
        asset_->resourceLoader().setDelegate(span);
        stream_ = std::make_shared<CustomSchemeStream>(asset_->url(), asset_, loop(), 10s);

        std::atomic<bool> spanRead{false}, done{false};
        std::atomic<std::int64_t> pastSpan{1};
        std::string read, again;
        std::thread engine([&] {
            char buffer[50'000];
            if (stream_->open()) {
                while (static_cast<std::int64_t>(read.size()) < c.cachedEnd) {
                    auto n = stream_->read(
                        buffer, std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(c.cachedEnd) - read.size()));
                    if (n <= 0)
                        break;
                    read.append(buffer, static_cast<std::size_t>(n));
                }
                if (stream_->seek(123'456) == 123'456) {
                    auto n = stream_->read(buffer, 1000);
                    again.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
                }
            }
            spanRead = true;
            // Past the span: the end when the whole asset was cached; else a
            // request the loop holds, until the abort.
            stream_->seek(c.cachedEnd);
            pastSpan = stream_->read(buffer, sizeof buffer);
            done = true;
        });
        // The loop runs until the open's request is answered, then stops: a
        // read of the span that needed it would never finish.
        ASSERT_TRUE(waitUntil([&] { return !span->received.empty() && span->received[0]->isFinished(); }, 10s))
            << c.name;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!spanRead && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(spanRead) << c.name << ": a read of the cached span waited on the main loop";
        if (whole)
            EXPECT_TRUE(waitUntil([&] { return done.load(); }, 10s)) << c.name;
        else
            EXPECT_TRUE(waitUntil([&] { return span->received.size() >= 2; }, 10s)) << c.name;
        stream_->abort();
        waitUntil([&] { return done.load(); }, 10s);
        engine.join();
        EXPECT_TRUE(read == bytes.substr(0, static_cast<std::size_t>(c.cachedEnd))) << c.name << ": read " << read.size();
        EXPECT_TRUE(again == bytes.substr(123'456, 1000)) << c.name;
        if (whole) {
            EXPECT_EQ(pastSpan.load(), 0) << c.name << ": the end, known from the length";
            EXPECT_EQ(span->received.size(), 1u) << c.name << ": the open's request served the whole read";
        } else {
            EXPECT_EQ(pastSpan.load(), -1) << c.name << ": aborted while waiting";
            ASSERT_EQ(span->received.size(), 2u) << c.name;
            EXPECT_EQ(span->received[1]->dataRequest()->requestedOffset(), c.cachedEnd) << c.name;
        }
    }
}

TEST_F(CustomSchemeStreamTest, seek_backwardsAndForwards_readsFromThere) {
    const std::string bytes = patternBytes(300000);
    makeStream(bytes);
    std::string tail, again;
    onEngineThread([&] {
        ASSERT_TRUE(stream_->open());
        ASSERT_EQ(stream_->seek(250000), 250000);
        tail = readToEnd();
        ASSERT_EQ(stream_->seek(10), 10);
        char buffer[100];
        auto n = stream_->read(buffer, sizeof buffer);
        again.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    EXPECT_TRUE(tail == bytes.substr(250000));
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(again == bytes.substr(10, again.size()));
}

TEST_F(CustomSchemeStreamTest, abort_wakesReaderWaitingForDelegate) {
    makeStream(patternBytes(100000));
    delegate_->answered = 1;
    std::atomic<std::int64_t> result{1};
    std::thread engine([&] {
        ASSERT_TRUE(stream_->open());
        char buffer[4096];
        stream_->read(buffer, 2); // the first request's two bytes
        result = stream_->read(buffer, sizeof buffer);
    });
    ASSERT_TRUE(waitUntil([&] { return !delegate_->held.empty(); }));
    stream_->abort();
    bool woke = waitUntil([&] { return result.load() != 1; });
    engine.join();
    ASSERT_TRUE(woke);
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(waitUntil([&] { return delegate_->wasCancelled(delegate_->held.front()); }));
    EXPECT_EQ(stream_->seek(0), MPV_ERROR_GENERIC);
}

TEST_F(CustomSchemeStreamTest, read_delegateSilentPastTimeout_failsAndCancels) {
    makeStream(patternBytes(100000), 300ms);
    delegate_->answered = 1;
    std::int64_t result = 1;
    onEngineThread([&] {
        ASSERT_TRUE(stream_->open());
        char buffer[4096];
        stream_->read(buffer, 2);
        result = stream_->read(buffer, sizeof buffer);
    });
    EXPECT_EQ(result, -1);
    // The engine reads a failed read as the end; the failure says otherwise.
    auto failure = stream_->failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->domain, platform::AssetResourceLoader::ErrorDomain);
    EXPECT_EQ(failure->code, platform::AssetResourceLoader::TimedOut);
    ASSERT_FALSE(delegate_->held.empty());
    EXPECT_TRUE(waitUntil([&] { return delegate_->wasCancelled(delegate_->held.front()); }));
}

TEST_F(CustomSchemeStreamTest, failure_clearedByBytes_neverSetByEndOrAbort) {
    const std::string bytes = patternBytes(100000);
    makeStream(bytes, 300ms);
    delegate_->answered = 2; // the content information and the first chunk
    std::int64_t failed = 1, afterSeek = 0, atEnd = 1, afterAbort = 1;
    std::optional<platform::Error> failureAtTimeout, failureAfterBytes, failureAtEnd, failureAfterAbort;
    onEngineThread([&] {
        ASSERT_TRUE(stream_->open());
        // The first chunk holds every byte: read it to its end.
        std::string read = readToEnd();
        atEnd = lastRead_;
        failureAtEnd = stream_->failure();
        EXPECT_TRUE(read == bytes);
        // Back from the start: the chunk is gone (memory is read once), the
        // next request is held and times out.
        stream_->seek(0);
        char buffer[4096];
        failed = stream_->read(buffer, sizeof buffer);
        failureAtTimeout = stream_->failure();
    });
    EXPECT_EQ(atEnd, 0);
    EXPECT_FALSE(failureAtEnd.has_value()) << "a true end is no failure";
    EXPECT_EQ(failed, -1);
    ASSERT_TRUE(failureAtTimeout.has_value());
    EXPECT_EQ(failureAtTimeout->code, platform::AssetResourceLoader::TimedOut);

    // Answered at last (a new request after the failed one): bytes clear the
    // failure; an abort afterwards fails reads without being a failure.
    delegate_->answered = 100;
    onEngineThread([&] {
        stream_->seek(10);
        char buffer[4096];
        afterSeek = stream_->read(buffer, sizeof buffer);
        failureAfterBytes = stream_->failure();
        stream_->abort();
        afterAbort = stream_->read(buffer, sizeof buffer);
        failureAfterAbort = stream_->failure();
    });
    EXPECT_GT(afterSeek, 0);
    EXPECT_FALSE(failureAfterBytes.has_value());
    EXPECT_EQ(afterAbort, -1);
    EXPECT_FALSE(failureAfterAbort.has_value());
}

// A delegate whose answers are broken in one way each.
class FaultyDelegate : public platform::AssetResourceLoaderDelegate {
public:
    enum class Fault { FailsData, NoByteRanges, UnknownLength };
    FaultyDelegate(Fault fault, std::string bytes) : fault(fault), bytes(std::move(bytes)) {}

    bool shouldWaitForLoadingOfRequestedResource(
        platform::AssetResourceLoader&, const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        auto* data = request->dataRequest();
        if (auto* info = request->contentInformationRequest()) {
            info->contentType = "audio/wav";
            info->contentLength = fault == Fault::UnknownLength ? 0 : static_cast<std::int64_t>(bytes.size());
            info->byteRangeAccessSupported = fault != Fault::NoByteRanges;
        } else if (fault == Fault::FailsData) {
            request->finishLoading(platform::Error("Test", 7, "disk gone"));
            return true;
        }
        const auto offset = static_cast<std::size_t>(data->requestedOffset());
        if (offset < bytes.size())
            data->respondWithData(std::string_view(bytes).substr(offset, data->requestedLength()));
        request->finishLoading();
        return true;
    }

    Fault fault;
    std::string bytes;
};

struct FaultCase {
    const char* name;
    FaultyDelegate::Fault fault;
    std::int64_t expectedSize;   // size() after open
    std::int64_t expectedSeek;   // seek(10)
    std::int64_t readsFrom;      // reading to the end gives the bytes from here and then 0; -1: fails
};

class CustomSchemeStreamFaultTest : public CustomSchemeStreamTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CustomSchemeStreamFaultTest, delegateAnswer_decidesSizeSeekAndEnd) {
    const std::string bytes = patternBytes(5000);
    auto delegate = std::make_shared<FaultyDelegate>(GetParam().fault, bytes);
    auto asset = MediaAsset::withURL("streaming://host/faulty");
    asset->resourceLoader().setDelegate(delegate);
    stream_ = std::make_shared<CustomSchemeStream>(asset->url(), asset, loop(), 10s);
    std::int64_t size = 0, seek = 0;
    std::string read;
    onEngineThread([&] {
        ASSERT_TRUE(stream_->open());
        size = stream_->size();
        seek = stream_->seek(10);
        read = readToEnd();
    });
    EXPECT_EQ(size, GetParam().expectedSize);
    EXPECT_EQ(seek, GetParam().expectedSeek);
    if (GetParam().readsFrom >= 0) {
        EXPECT_EQ(lastRead_, 0);
        EXPECT_TRUE(read == bytes.substr(GetParam().readsFrom)) << read.size();
        EXPECT_FALSE(stream_->failure().has_value());
    } else {
        EXPECT_EQ(lastRead_, -1);
        // The delegate's own error, for the player to report.
        auto failure = stream_->failure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, 7);
        EXPECT_EQ(failure->description, "disk gone");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delegates, CustomSchemeStreamFaultTest,
    ::testing::Values(FaultCase{"FailsData", FaultyDelegate::Fault::FailsData, 5000, 10, -1},
                      FaultCase{"NoByteRanges", FaultyDelegate::Fault::NoByteRanges, 5000, MPV_ERROR_UNSUPPORTED, 0},
                      FaultCase{"UnknownLength", FaultyDelegate::Fault::UnknownLength, MPV_ERROR_UNSUPPORTED, 10, 10}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quoravel::test
