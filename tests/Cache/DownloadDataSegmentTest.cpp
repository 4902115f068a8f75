#include "Cache/CacheTestSupport.h"
#include "Cache/DownloadDataSegment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace quoravel::test {
namespace {

namespace fs = std::filesystem;

// Hears what a segment reports, in order.
class SegmentEvents final : public DownloadDataSegmentDelegate {
public:
    std::vector<std::string> events;
    void dataSegmentDidStartDownloading(DownloadDataSegment&) override { events.push_back("start"); }
    void dataSegmentDidReceiveData(DownloadDataSegment&) override { events.push_back("data"); }
    void dataSegmentDidFinishDownloading(DownloadDataSegment&) override { events.push_back("finish"); }
    void dataSegmentMissingContentLength(DownloadDataSegment&) override { events.push_back("no-length"); }
};

// A watcher the test switches by hand.
class ScriptedWatcher final : public NetworkWatcher {
public:
    bool reachable = false;
    bool wifi = false;
    bool notifierStarts = true;
    bool isReachable() const override { return reachable; }
    bool isReachableViaWiFi() const override { return reachable && wifi; }
    bool isReachableViaWWAN() const override { return reachable && !wifi; }
    bool startNotifier() override { return notifierStarts; }
    void stopNotifier() override {}
};

class Segment : public CacheTest {
protected:
    Segment() {
        serve(10000);
        factory = makeFactory();
    }
    std::shared_ptr<ScriptedDownload> current(DownloadDataSegment& segment) {
        return std::static_pointer_cast<ScriptedDownload>(segment.download());
    }
    std::shared_ptr<DownloadDataSegment::Factory> factory;
    std::shared_ptr<SegmentEvents> events = std::make_shared<SegmentEvents>();
};

TEST_F(Segment, construction_asksForTheMissingTailOfItsFile) {
    struct Case {
        std::int64_t stored;
        Span download;
        std::int64_t keptBytes;
    } cases[] = {
        {0, Span(1000, 500), 0},
        {200, Span(1200, 300), 200},
        // A merge cut short leaves the file longer: its own bytes are kept.
        {600, Span(1500, 0), 500},
    };
    for (const auto& c : cases) {
        writeSegmentFile(folder() / "S1000.segment", 1000, expected(1000, c.stored));
        auto segment = DownloadDataSegment::make(Span(1000, 500), factory);
        EXPECT_EQ(segment->download()->span().offset(), c.download.offset()) << c.stored;
        EXPECT_EQ(segment->download()->span().length(), c.download.length()) << c.stored;
        EXPECT_EQ(segment->download()->state(), DownloadState::paused);
        EXPECT_EQ(segment->downloadedBytes(), c.keptBytes);
        EXPECT_EQ(segment->read(Span(1000, 1000), StartDownload::no).value_or(Bytes()), expected(1000, c.keptBytes));
    }
    EXPECT_EQ(DownloadDataSegment::fileName(0), "S0.segment");
    EXPECT_EQ(DownloadDataSegment::fileName(5242880), "S5242880.segment");
}

TEST_F(Segment, wholeFileSegment_takesItsSizeFromTheFirstResponse) {
    auto segment = DownloadDataSegment::make(Span(0, 0), factory);
    segment->setDelegate(events);
    std::int64_t seenLength = -1;
    segment->setResponseHandler([&](const HttpRangeResponse&) {
        seenLength = segment->span().length();
        return true;
    });
    segment->startDownload();
    downloader->pumpAll(3000);
    EXPECT_EQ(seenLength, 10000);
    EXPECT_EQ(segment->state(), DownloadDataSegmentState::downloaded);
    EXPECT_EQ(segment->read(Span(0, 10000), StartDownload::no), server->content);
    EXPECT_EQ(events->events, (std::vector<std::string>{"start", "data", "data", "data", "data", "finish"}));
    EXPECT_EQ(segment->delegate(), nullptr);
    EXPECT_EQ(segment->download()->state(), DownloadState::stopped);
}

// Reads made while the segment reports new bytes may be answered from the
// chunk in hand: each must give exactly what the file holds there.
class ReadingDuringData final : public DownloadDataSegmentDelegate {
public:
    std::function<void(DownloadDataSegment&)> onData;
    void dataSegmentDidStartDownloading(DownloadDataSegment&) override {}
    void dataSegmentDidReceiveData(DownloadDataSegment& segment) override { onData(segment); }
    void dataSegmentDidFinishDownloading(DownloadDataSegment&) override {}
    void dataSegmentMissingContentLength(DownloadDataSegment&) override {}
};

TEST_F(Segment, readsWhileDataArrives_giveTheStoredBytes) {
    writeSegmentFile(folder() / "S1000.segment", 1000, expected(1000, 300));
    auto segment = DownloadDataSegment::make(Span(1000, 2000), factory);
    auto reader = std::make_shared<ReadingDuringData>();
    std::int64_t before = 1300; // first missing byte before the chunk arrived
    int checked = 0;
    reader->onData = [&](DownloadDataSegment& s) {
        std::int64_t end = s.firstMissingByte();
        struct Case {
            std::int64_t offset, length, buffer;
        } cases[] = {
            {1000, 5000, 5000},          // from the segment's start, across the old bytes
            {before, 5000, 5000},        // the chunk just appended
            {before + 100, 50, 5000},    // inside it, shorter than it
            {before + 10, 5000, 20},     // inside it, bounded by the buffer
            {end - 1, 5000, 5000},       // its last byte
            {end, 5000, 5000},           // nothing stored there yet
        };
        for (const auto& c : cases) {
            if (c.offset < 1000)
                continue;
            Bytes out(static_cast<std::size_t>(c.buffer), 0xEE);
            std::size_t got = s.read(Span(c.offset, c.length), StartDownload::no, out);
            std::int64_t want = std::max<std::int64_t>(0, std::min({c.length, c.buffer, end - c.offset}));
            // A short answer is allowed where the chunk ends; it must still be the stored bytes.
            EXPECT_LE(static_cast<std::int64_t>(got), want) << c.offset;
            EXPECT_TRUE(want == 0 || got > 0) << c.offset;
            out.resize(got);
            EXPECT_EQ(out, expected(c.offset, static_cast<std::int64_t>(got))) << c.offset;
            ++checked;
        }
        before = end;
    };
    segment->setDelegate(reader);
    segment->startDownload();
    downloader->pumpAll(700);
    EXPECT_EQ(segment->state(), DownloadDataSegmentState::downloaded);
    EXPECT_GT(checked, 0);
}

TEST_F(Segment, responseWithoutLength_isRefusedAndReported) {
    server->sendContentLength = false;
    auto segment = DownloadDataSegment::make(Span(0, 0), factory);
    segment->setDelegate(events);
    segment->startDownload();
    downloader->pumpAll();
    EXPECT_EQ(events->events, (std::vector<std::string>{"start", "no-length"}));
    EXPECT_EQ(segment->span().length(), 0);
    EXPECT_EQ(segment->downloadedBytes(), 0);
}

TEST_F(Segment, bytesBeyondTheSpan_areCutOffAndPauseTheDownload) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 500));
    auto segment = DownloadDataSegment::make(Span(0, 1000), factory);
    segment->setDelegate(events);
    segment->startDownload();
    auto download = current(*segment);
    download->step(0); // the response
    segment->downloadDidReceiveData(*download, std::span(server->content.data() + 500, 700));
    EXPECT_EQ(segment->read(Span(0, 2000), StartDownload::no), expected(0, 1000));
    EXPECT_EQ(events->events, (std::vector<std::string>{"start", "data", "finish"}));
    EXPECT_EQ(download->state(), DownloadState::stopped);
    EXPECT_EQ(segment->delegate(), nullptr);
}

TEST_F(Segment, bytesOfADownloadNoLongerCurrent_areDropped) {
    auto segment = DownloadDataSegment::make(Span(0, 1000), factory);
    auto old = current(*segment);
    segment->startDownload();
    old->stop();
    segment->startDownload(); // renews the stopped download
    ASSERT_NE(current(*segment), old);
    segment->downloadDidReceiveData(*old, std::span(server->content.data(), 100));
    EXPECT_EQ(segment->downloadedBytes(), 0);
}

TEST_F(Segment, startDownload_resumesOrRenewsAndLeavesACompleteSegmentAlone) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 100));
    auto segment = DownloadDataSegment::make(Span(0, 1000), factory);
    segment->setDelegate(events);
    auto first = current(*segment);
    segment->startDownload();
    EXPECT_EQ(first->state(), DownloadState::downloading);
    first->stop();
    segment->startDownload();
    EXPECT_NE(current(*segment), first);
    EXPECT_EQ(current(*segment)->span().offset(), 100);
    EXPECT_EQ(current(*segment)->span().length(), 900);
    downloader->pumpAll();
    EXPECT_EQ(segment->state(), DownloadDataSegmentState::downloaded);
    auto made = downloader->made();
    segment->startDownload();
    EXPECT_EQ(downloader->made(), made);
}

TEST_F(Segment, split_cutsBeyondTheStoredBytes_intoATailWithItsOwnFile) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 100));
    auto segment = DownloadDataSegment::make(Span(0, 1000), factory);
    segment->setDelegate(events);
    auto tail = segment->split(400);
    EXPECT_EQ(segment->span().length(), 400);
    EXPECT_EQ(tail->span().offset(), 400);
    EXPECT_EQ(tail->span().length(), 600);
    EXPECT_EQ(tail->delegate(), events);
    EXPECT_TRUE(fs::exists(folder() / "S400.segment"));
}

TEST_F(Segment, splitAtABadOffset_endsTheProcess) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 100));
    auto segment = DownloadDataSegment::make(Span(0, 1000), factory);
    EXPECT_DEATH(segment->split(50), "Cannot split downloaded data");
    EXPECT_DEATH(segment->split(1000), "Offset out of bounds");
}

TEST_F(Segment, merge_joinsAdjacentSegmentsIntoTheFirstFile) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 400));
    writeSegmentFile(folder() / "S400.segment", 400, expected(400, 250));
    auto first = DownloadDataSegment::make(Span(0, 400), factory);
    auto second = DownloadDataSegment::make(Span(400, 600), factory);
    second->setDelegate(events);
    auto secondDownload = second->download();
    auto merged = first->merge(*second);
    ASSERT_TRUE(merged);
    EXPECT_EQ((*merged)->span().offset(), 0);
    EXPECT_EQ((*merged)->span().length(), 1000);
    EXPECT_EQ((*merged)->downloadedBytes(), 650);
    EXPECT_EQ((*merged)->download(), secondDownload);
    EXPECT_EQ((*merged)->delegate(), events);
    EXPECT_FALSE(fs::exists(folder() / "S400.segment"));
    EXPECT_EQ((*merged)->read(Span(0, 1000), StartDownload::no), expected(0, 650));
}

TEST_F(Segment, merge_refusesWhatCantBeJoined) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 300));
    auto first = DownloadDataSegment::make(Span(0, 400), factory);
    auto second = DownloadDataSegment::make(Span(400, 600), factory);
    auto gap = first->merge(*second);
    ASSERT_FALSE(gap);
    EXPECT_EQ(gap.error(), DownloadDataSegment::error(DownloadDataSegmentError::gapInSegmentsMergeError));
    first->startDownload();
    auto running = first->merge(*second);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), DownloadDataSegment::error(DownloadDataSegmentError::downloadingWhileMergingError));

    writeSegmentFile(folder("other") / "S400.segment", 400, {});
    auto foreign = DownloadDataSegment::make(Span(400, 600), makeFactory("other", "/someone/else/"));
    first->download()->stop();
    ASSERT_TRUE(first->dataSegmentReadWriter().append(expected(300, 100)));
    auto mismatch = first->merge(*foreign);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), DownloadDataSegment::error(DownloadDataSegmentError::urlsDoNotMatchMergeError));
}

TEST_F(Segment, read_givesStoredBytesFromTheOffset) {
    writeSegmentFile(folder() / "S1000.segment", 1000, expected(1000, 50));
    auto segment = DownloadDataSegment::make(Span(1000, 500), factory);
    EXPECT_EQ(segment->read(Span(1100, 100), StartDownload::no), std::nullopt);
    EXPECT_EQ(segment->read(Span(1010, 100), StartDownload::no), expected(1010, 40));
    EXPECT_EQ(segment->read(Span(900, 10), StartDownload::no), std::nullopt);
    segment->read(Span(1100, 100), StartDownload::yes);
    EXPECT_EQ(segment->state(), DownloadDataSegmentState::downloading);
}

TEST_F(Segment, networkComingBack_restartsAnIncompleteSegment) {
    ScriptedWatcher* watcher = nullptr;
    factory->makeNetworkWatcher = [&] {
        auto made = std::make_unique<ScriptedWatcher>();
        watcher = made.get();
        return made;
    };
    auto segment = DownloadDataSegment::make(Span(0, 1000), factory);
    ASSERT_NE(watcher, nullptr);
    watcher->reachable = true;
    watcher->wifi = true;
    watcher->onReachable();
    EXPECT_EQ(segment->state(), DownloadDataSegmentState::notDownloading); // posted to the main loop
    drain();
    EXPECT_EQ(segment->state(), DownloadDataSegmentState::downloading);
    EXPECT_EQ(logger->messages.back(), "Internet became reachable over Wifi");

    watcher->reachable = false;
    watcher->onUnreachable();
    drain();
    EXPECT_EQ(logger->messages.back(), "Internet became unreachable");

    // A callback for a released segment does nothing.
    auto onReachable = watcher->onReachable;
    segment.reset();
    onReachable();
    drain();
}

TEST_F(Segment, watcherThatCantStart_isLoggedAndTheSegmentWorksOn) {
    factory->makeNetworkWatcher = [] {
        auto watcher = std::make_unique<ScriptedWatcher>();
        watcher->notifierStarts = false;
        return watcher;
    };
    auto segment = DownloadDataSegment::make(Span(0, 1000), factory);
    EXPECT_EQ(logger->messages.size(), 1u);
    segment->startDownload();
    downloader->pumpAll();
    EXPECT_EQ(segment->state(), DownloadDataSegmentState::downloaded);
}

// A transfer that ends by itself part-way: the bytes it left waiting for
// their page go to the file, and the delegate hears of them, since no later
// chunk will bring them.
TEST_F(Segment, transferEndingPartWay_putsWaitingBytesInTheFileAndSaysSo) {
    auto segment = DownloadDataSegment::make(Span(0, 10'000), factory);
    segment->setDelegate(events);
    segment->startDownload();
    auto download = current(*segment);
    download->step(0);
    download->step(5000);
    EXPECT_FALSE(segment->fileBytes(Span(4088, 10), StartDownload::no)) << "still waiting for its page";
    events->events.clear();
    segment->downloadDidEnd(*download, std::nullopt);
    EXPECT_EQ(events->events, std::vector<std::string>{"data"});
    auto onDisk = segment->fileBytes(Span(0, 10'000), StartDownload::no);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->length, 5000u);
    EXPECT_EQ(segment->downloadedBytes(), 5000);
}

// Caps the size of files this process may write while alive, so a write
// fails part-way as it would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(Segment, writeThatFailsPartWay_neverLeavesBytesOutOfPlace) {
    // The first 3000 bytes wait for a page boundary; the next append writes
    // them and stops part-way, inside the bytes it was given.
    auto segment = DownloadDataSegment::make(Span(0, 10'000), factory);
    segment->startDownload();
    auto download = current(*segment);
    download->step(0);
    download->step(3000);
    {
        FileSizeLimit limit(8 + 4000);
        download->step(3000);
    }
    EXPECT_EQ(segment->downloadedBytes(), 3000);
    EXPECT_EQ(download->state(), DownloadState::stopped);
    segment->startDownload();
    downloader->pumpAll(700);
    EXPECT_EQ(segment->read(Span(0, 10'000), StartDownload::no), expected(0, 10'000));
}

TEST_F(Segment, mergeWhoseCopyFails_changesNothing) {
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 400));
    writeSegmentFile(folder() / "S400.segment", 400, expected(400, 250));
    auto first = DownloadDataSegment::make(Span(0, 400), factory);
    auto second = DownloadDataSegment::make(Span(400, 600), factory);
    second->setDelegate(events);
    second->startDownload();
    platform::Result<std::shared_ptr<DownloadDataSegment>> merged;
    {
        FileSizeLimit limit(8 + 500);
        merged = first->merge(*second);
    }
    ASSERT_FALSE(merged);
    EXPECT_EQ(first->downloadedBytes(), 400);
    EXPECT_EQ(second->downloadedBytes(), 250);
    downloader->pumpAll();
    EXPECT_EQ(second->read(Span(400, 600), StartDownload::no), expected(400, 600));
    EXPECT_EQ(first->read(Span(0, 400), StartDownload::no), expected(0, 400));
}

TEST_F(Segment, description_namesTheItemAndSpan) {
    auto segment = DownloadDataSegment::make(Span(1048576, 524288), factory);
    EXPECT_EQ(segment->description(),
              "DownloadDataSegment: <UniqueId = /uploader/show/, Span = Span(offset: 1048576, length: 524288)>");
}

} // namespace
} // namespace quoravel::test
