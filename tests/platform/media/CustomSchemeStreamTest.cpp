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

// Pseudo-random bytes from a fixed seed, so a failure reproduces.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545F491u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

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
    ASSERT_FALSE(delegate_->held.empty());
    EXPECT_TRUE(waitUntil([&] { return delegate_->wasCancelled(delegate_->held.front()); }));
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
    } else {
        EXPECT_EQ(lastRead_, -1);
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
