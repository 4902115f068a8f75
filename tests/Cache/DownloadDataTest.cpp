#include "Cache/CacheTestSupport.h"
#include "Cache/DownloadData.h"
#include "Cache/LoopbackCacheTest.h"
#include "Cache/ReachabilityWatcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace quoravel::test {
namespace {

class DataEvents final : public DownloadDataDelegate {
public:
    int received = 0;
    std::vector<platform::Error> failures;
    void downloadDataDidReceiveData(DownloadData&) override { ++received; }
    void downloadDataDidFail(DownloadData&, const platform::Error& error) override { failures.push_back(error); }
};

class Data : public CacheTest {
protected:
    Data() {
        serve(10000);
        factory = makeFactory();
    }
    // Segments over files holding the given number of stored bytes each.
    std::shared_ptr<DownloadData> dataWith(std::vector<std::pair<Span, std::int64_t>> layout, bool ranges = true) {
        std::vector<std::shared_ptr<DownloadDataSegment>> segments;
        for (auto& [span, stored] : layout) {
            writeSegmentFile(folder() / DownloadDataSegment::fileName(span.offset()), span.offset(),
                             expected(span.offset(), stored));
            segments.push_back(DownloadDataSegment::make(span, factory));
        }
        auto data = DownloadData::make(std::move(segments), factory, ranges);
        data->setDelegate(events);
        return data;
    }
    // Every byte the data can serve from disk matches the remote file.
    void expectServesRemoteBytes(DownloadData& data) {
        for (std::int64_t at = 0; at < data.length();) {
            auto bytes = data.read(Span(at, data.length() - at), StartDownload::no);
            if (!bytes) {
                ++at;
                continue;
            }
            ASSERT_EQ(*bytes, expected(at, static_cast<std::int64_t>(bytes->size()))) << "at " << at;
            at += static_cast<std::int64_t>(bytes->size());
        }
    }
    std::shared_ptr<DownloadDataSegment::Factory> factory;
    std::shared_ptr<DataEvents> events = std::make_shared<DataEvents>();
};

TEST_F(Data, length_isTheEndOfTheLastSegment) {
    EXPECT_EQ(DownloadData::make({}, factory, true)->length(), 0);
    EXPECT_EQ(dataWith({{Span(0, 400), 0}, {Span(400, 600), 0}})->length(), 1000);
}

TEST_F(Data, isDataAvailable_countsBytesOnDiskAndBytesDueShortly) {
    auto data = dataWith({{Span(0, 2000), 300}, {Span(2000, 8000), 0}});
    struct Case {
        std::int64_t offset;
        bool downloading, available;
    } cases[] = {
        {299, true, true}, {300, true, true}, {1300, true, true}, {1301, true, false},
        {299, false, true}, {300, false, false}, {2000, false, false}, {20000, false, false},
    };
    for (const auto& c : cases) {
        if (c.downloading)
            data->segments()[0]->startDownload();
        else
            data->stopDownloads();
        EXPECT_EQ(data->isDataAvailable(1000, c.offset), c.available) << c.offset << " " << c.downloading;
    }
}

TEST_F(Data, requestAtTheFirstMissingByte_restartsTheSegmentWithoutSplitting) {
    auto data = dataWith({{Span(0, 2000), 300}, {Span(2000, 8000), 0}});
    data->stopDownloads();
    ASSERT_TRUE(data->requestData(300));
    EXPECT_EQ(data->segments().size(), 2u);
    EXPECT_EQ(data->segments()[0]->state(), DownloadDataSegmentState::downloading);
    EXPECT_EQ(data->segments()[0]->download()->span().offset(), 300);
}

// One download at a time still lets the running one serve what it is about
// to reach; only a request it can't serve stops it.
TEST_F(Data, requestWithinTheToleranceOfTheRunningDownload_leavesItAlone) {
    auto data = dataWith({{Span(0, 2000), 300}, {Span(2000, 8000), 0}});
    data->segments()[0]->startDownload();
    auto running = data->segments()[0]->download();
    auto made = downloader->made();
    for (std::int64_t offset : {300, 1300, 100}) {
        ASSERT_TRUE(data->requestData(offset));
        EXPECT_EQ(running->state(), DownloadState::downloading) << offset;
    }
    EXPECT_EQ(downloader->made(), made);
    EXPECT_EQ(events->received, 3);
    ASSERT_TRUE(data->requestData(1301));
    EXPECT_EQ(running->state(), DownloadState::stopped);
    EXPECT_EQ(data->segments()[1]->span().offset(), 1301);
    EXPECT_EQ(data->segments()[1]->state(), DownloadDataSegmentState::downloading);
}

TEST_F(Data, simultaneousRequestDueShortly_isAnsweredWithoutTouchingDownloads) {
    auto data = dataWith({{Span(0, 2000), 300}, {Span(2000, 8000), 0}});
    data->setDownloadPolicy(DownloadData::DownloadPolicy::simultaneous);
    data->setMimeType("audio/mpeg");
    data->segments()[0]->startDownload();
    auto running = data->segments()[0]->download();
    auto made = downloader->made();
    std::int64_t announced = -1;
    ASSERT_TRUE(data->requestData(1300, [&](std::int64_t length, std::optional<std::string>) { announced = length; }));
    EXPECT_EQ(announced, 10000);
    EXPECT_EQ(events->received, 1);
    EXPECT_EQ(running->state(), DownloadState::downloading);
    EXPECT_EQ(downloader->made(), made);
}

TEST_F(Data, everyAdoptedSegment_refusesBytesOfAChangedRemoteFile) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<DownloadData>()> make;
    } cases[] = {
        {"rebuilt from disk", [&] { return dataWith({{Span(0, 5000), 100}, {Span(5000, 5000), 100}}); }},
        {"merged", [&] { return dataWith({{Span(0, 4000), 4000}, {Span(4000, 6000), 100}}); }},
        {"whole file renewed", [&] {
             auto data = DownloadData::make({}, factory, false);
             data->setDelegate(events);
             data->start();
             downloader->downloading().front()->step(0);
             downloader->downloading().front()->step(3000);
             data->stopDownloads();
             return data;
         }},
    };
    for (auto& c : cases) {
        std::filesystem::remove_all(folder());
        serve(10000);
        events->failures.clear();
        auto data = c.make();
        std::int64_t before = 0;
        for (auto& segment : data->segments())
            before += segment->downloadedBytes();
        serve(12000, 99);
        for (auto& segment : data->segments())
            segment->startDownload();
        downloader->pumpAll();
        std::int64_t after = 0;
        for (auto& segment : data->segments())
            after += segment->downloadedBytes();
        EXPECT_EQ(after, before) << c.name;
        EXPECT_EQ(events->failures, std::vector<platform::Error>{DownloadData::error(DataError::remoteFileHasBeenChanged)}) << c.name;
    }
}

TEST_F(Data, lowerCaseRangeHeaders_areReadLikeAnyOther) {
    server->contentRangeName = "content-range";
    server->acceptRangesName = "accept-ranges";
    auto data = DownloadData::make({}, factory, false);
    data->setDelegate(events);
    data->start();
    downloader->downloading().front()->step(0);
    downloader->downloading().front()->step(1000);
    EXPECT_TRUE(data->acceptsByteRanges());
    ASSERT_TRUE(data->requestData(6000));
    downloader->pumpAll();
    EXPECT_TRUE(events->failures.empty());
    EXPECT_EQ(data->read(Span(6000, 4000), StartDownload::no), expected(6000, 4000));
}

TEST_F(Data, serverWithoutRanges_failsEveryRequest) {
    auto data = dataWith({{Span(0, 10000), 10000}}, false);
    auto result = data->requestData(0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DownloadData::error(DataError::serverDoesNotAcceptByteRanges));
}

TEST_F(Data, requestWhileTheFileIsUnsized_changesNothing) {
    auto data = DownloadData::make({}, factory, true);
    data->start();
    ASSERT_TRUE(data->requestData(500));
    EXPECT_EQ(data->segments().size(), 1u);
    EXPECT_EQ(data->segments()[0]->span().length(), 0);
}

// While the file's size is unknown, a request waits for the one download
// that brings it, which goes on, and hears the size with the first request;
// it is not refused for want of byte ranges before the server has answered.
TEST_F(Data, requestsWhileTheFileIsUnsized_keepItsDownloadAndAllHearTheSize) {
    // As the cache makes a new item: whether the server takes ranges is
    // known with the size.
    auto data = DownloadData::make({}, factory, false);
    data->setDelegate(events);
    std::vector<std::pair<std::string, std::int64_t>> heard;
    data->start([&](std::int64_t length, std::optional<std::string>) { heard.emplace_back("start", length); });
    ASSERT_TRUE(data->requestData(500, [&](std::int64_t length, std::optional<std::string>) {
        heard.emplace_back("request", length);
    }));
    ASSERT_EQ(data->segments().size(), 1u);
    EXPECT_EQ(data->segments()[0]->download()->state(), DownloadState::downloading) << "stopped by the request";
    downloader->pumpAll();
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::int64_t>>{{"start", 10000}, {"request", 10000}}));
    EXPECT_EQ(data->length(), 10000);
    expectServesRemoteBytes(*data);
}

TEST_F(Data, completion_mergesFromTheStartOfTheFile) {
    struct Case {
        std::int64_t secondStored;
        std::size_t segmentsAfter;
        std::int64_t firstLength;
    } cases[] = {
        {600, 1, 1500},
        {300, 2, 1000},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder());
        serve(1500);
        auto data = dataWith({{Span(0, 400), 300}, {Span(400, 600), c.secondStored}, {Span(1000, 500), 100}});
        data->stopDownloads();
        data->segments()[0]->startDownload();
        auto first = std::static_pointer_cast<ScriptedDownload>(data->segments()[0]->download());
        first->step(0);
        first->step(100); // completes the first segment
        EXPECT_EQ(data->segments().size(), c.segmentsAfter) << c.secondStored;
        EXPECT_EQ(data->segments()[0]->span().length(), c.firstLength) << c.secondStored;
        EXPECT_EQ(data->segments()[0]->state(), DownloadDataSegmentState::downloading) << c.secondStored;
        expectServesRemoteBytes(*data);
    }
}

TEST_F(Data, construction_mergesAndStartsTheMergedDownload) {
    auto data = dataWith({{Span(0, 400), 400}, {Span(400, 600), 100}, {Span(1000, 9000), 0}});
    ASSERT_EQ(data->segments().size(), 2u);
    EXPECT_EQ(data->segments()[0]->span().length(), 1000);
    EXPECT_EQ(data->segments()[0]->downloadedBytes(), 500);
    EXPECT_EQ(data->segments()[0]->state(), DownloadDataSegmentState::downloading);
}

TEST_F(Data, readIntoABuffer_givesTheStoredBytesOfTheSegmentHoldingTheOffset) {
    auto data = dataWith({{Span(0, 4000), 3000}, {Span(4000, 6000), 500}});
    Bytes buffer(8000);
    struct Case {
        std::int64_t offset, length;
        std::size_t bytes;
    } cases[] = {
        {0, 8000, 3000}, {2990, 100, 10}, {3000, 100, 0}, {3999, 10, 0},
        {4000, 8000, 500}, {4400, 50, 50}, {4500, 10, 0}, {10000, 10, 0},
    };
    for (const auto& c : cases) {
        std::size_t n = data->read(Span(c.offset, c.length), StartDownload::no, buffer);
        ASSERT_EQ(n, c.bytes) << c.offset;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), expected(c.offset, c.bytes))
            << c.offset;
        auto bytes = data->read(Span(c.offset, c.length), StartDownload::no);
        EXPECT_EQ(bytes.value_or(Bytes()), expected(c.offset, c.bytes)) << c.offset;
    }
}

TEST_F(Data, equality_comparesSegmentsAndMimeType) {
    auto a = dataWith({{Span(0, 400), 400}});
    auto b = DownloadData::make({DownloadDataSegment::make(Span(0, 400), factory)}, factory, true);
    EXPECT_TRUE(a->equals(*b));
    b->setMimeType("audio/mpeg");
    EXPECT_FALSE(a->equals(*b));
    a->setMimeType("audio/mpeg");
    EXPECT_TRUE(a->equals(*b));
}

TEST_F(Data, seekStorm_servesOnlyRemoteBytesAndCopiesEachByteAtMostOnce) {
    serve(200'000, 3);
    auto data = DownloadData::make({}, factory, false);
    data->setDelegate(events);
    data->start();
    auto whole = downloader->downloading().front();
    whole->step(0);
    whole->step(1000);
    std::mt19937 random(42);
    for (int seek = 0; seek < 60; ++seek) {
        ASSERT_TRUE(data->requestData(std::uniform_int_distribution<std::int64_t>(0, 199'999)(random)));
        for (auto& download : downloader->downloading())
            download->step(std::uniform_int_distribution<std::int64_t>(1, 8000)(random));
    }
    // Close the gaps from the end of the file towards its start.
    for (std::size_t i = data->segments().size(); i-- > 0;) {
        if (i < data->segments().size())
            data->segments()[i]->startDownload();
        downloader->pumpAll(4096);
    }
    data->segments()[0]->startDownload();
    downloader->pumpAll(4096);
    ASSERT_EQ(data->segments().size(), 1u);
    EXPECT_EQ(data->read(Span(0, 200'000), StartDownload::no), server->content);
    EXPECT_LE(data->bytesCopiedByMerges(), 200'000);
    EXPECT_TRUE(events->failures.empty());
}


// The same download data over the real session and a loopback server.
class LoopbackData : public LoopbackCacheTest {
protected:
    LoopbackData() { serveRemote(100'000); }
    std::shared_ptr<DownloadData> make(std::vector<std::pair<Span, std::int64_t>> layout) {
        auto factory = makeFactory();
        factory->urlDownloader = makeDownloader();
        std::vector<std::shared_ptr<DownloadDataSegment>> segments;
        for (auto& [span, stored] : layout) {
            writeSegmentFile(folder() / DownloadDataSegment::fileName(span.offset()), span.offset(),
                             expected(span.offset(), stored));
            segments.push_back(DownloadDataSegment::make(span, factory));
        }
        auto data = DownloadData::make(std::move(segments), factory, !layout.empty());
        data->setDelegate(events);
        return data;
    }
    std::shared_ptr<DataEvents> events = std::make_shared<DataEvents>();
};

TEST_F(LoopbackData, start_downloadsTheWholeFileAndRecordsWhatTheServerSaid) {
    auto data = make({});
    std::optional<std::pair<std::int64_t, std::optional<std::string>>> info;
    data->start([&](std::int64_t length, std::optional<std::string> mime) { info.emplace(length, mime); });
    ASSERT_TRUE(waitForTransfers());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->first, 100'000);
    EXPECT_EQ(info->second, "audio/mpeg");
    EXPECT_TRUE(data->acceptsByteRanges());
    EXPECT_EQ(data->mimeType(), "audio/mpeg");
    ASSERT_EQ(data->segments().size(), 1u);
    EXPECT_EQ(data->read(Span(0, 100'000), StartDownload::no), server->content);
    auto metadata = nlohmann::json::parse(readFile(folder() / "metadata.json"));
    EXPECT_EQ(metadata["length"], 100'000);
    EXPECT_EQ(metadata["accepts_byte_ranges"], true);
    EXPECT_GT(events->received, 0);
}

TEST_F(LoopbackData, requestBeyondTheDownloadedBytes_splitsDownloadsTheTailAndMergesWhenTheGapCloses) {
    auto data = make({{Span(0, 100'000), 300}});
    ASSERT_TRUE(data->requestData(50'000));
    ASSERT_EQ(data->segments().size(), 2u);
    EXPECT_EQ(data->segments()[0]->span().length(), 50'000);
    EXPECT_EQ(data->segments()[1]->span().offset(), 50'000);
    ASSERT_TRUE(waitForTransfers());
    EXPECT_EQ(data->read(Span(50'000, 50'000), StartDownload::no), expected(50'000, 50'000));
    EXPECT_EQ(loopback.lastRequest(path)->header("Range"), "bytes=50000-99999");
    data->segments()[0]->startDownload();
    ASSERT_TRUE(waitForTransfers());
    ASSERT_EQ(data->segments().size(), 1u);
    EXPECT_EQ(data->read(Span(0, 100'000), StartDownload::no), server->content);
    EXPECT_TRUE(events->failures.empty());
}

TEST_F(LoopbackData, tailResponseFromAChangedRemoteFile_isRefusedAndLaterRequestsFail) {
    auto data = make({{Span(0, 100'000), 300}});
    serveRemote(120'000, 99);
    ASSERT_TRUE(data->requestData(50'000));
    ASSERT_TRUE(waitForTransfers());
    EXPECT_EQ(events->failures, std::vector<platform::Error>{DownloadData::error(DataError::remoteFileHasBeenChanged)});
    EXPECT_EQ(data->segments()[1]->downloadedBytes(), 0);
    EXPECT_FALSE(data->localFileMatchesRemoteFile());
    auto again = data->requestData(0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), DownloadData::error(DataError::remoteFileHasBeenChanged));
}

// When the network comes back, a segment left unfinished downloads the rest.
TEST_F(LoopbackData, networkComingBack_finishesAnInterruptedSegment) {
    struct Restore {
        ~Restore() { platform::Reachability::raise(platform::NetworkStatus::ReachableViaWiFi); }
    } restore;
    auto factory = makeFactory();
    factory->urlDownloader = makeDownloader();
    factory->makeNetworkWatcher = ReachabilityWatcher::maker();
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 1000));
    auto data = DownloadData::make({DownloadDataSegment::make(Span(0, 100'000), factory)}, factory, true);
    data->stopDownloads();
    platform::Reachability::raise(platform::NetworkStatus::NotReachable);
    platform::Reachability::raise(platform::NetworkStatus::ReachableViaWWAN);
    ASSERT_TRUE(waitUntil([&] { return data->segments()[0]->isComplete(); }));
    EXPECT_EQ(data->read(Span(0, 100'000), StartDownload::no), server->content);
    EXPECT_EQ(logger->messages, (std::vector<std::string>{"Internet became unreachable",
                                                          "Internet became reachable over WWAN"}));
}

} // namespace
} // namespace quoravel::test
