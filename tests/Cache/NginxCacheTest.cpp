#include "Cache/CacheTestSupport.h"
#include "Cache/DataCache.h"
#include "Cache/DataReader.h"
#include "Cache/DownloadData.h"
#include "Cache/DownloadManager.h"
#include "Cache/URLDownloader.h"
#include "platform/media/CustomSchemeStream.h"
#include "platform/media/MediaAsset.h"
#include "support/NginxServer.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace quoravel::test {
namespace {

class Events final : public DownloadDataDelegate {
public:
    int received = 0;
    std::vector<platform::Error> failures;
    void downloadDataDidReceiveData(DownloadData&) override { ++received; }
    void downloadDataDidFail(DownloadData&, const platform::Error& error) override { failures.push_back(error); }
};

// Deterministic file bytes; `seed` tells versions of the same length apart.
std::string fileBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The streaming cache against nginx over HTTPS: a real server's range
// answers, 416s, ETag and Last-Modified, on HTTP/2 as libcurl negotiates it.
class NginxCache : public CacheTest {
protected:
    NginxCache() : CacheTest(ClockKind::Real) {}
    void SetUp() override {
        if (auto reason = NginxServer::unavailableReason())
            GTEST_SKIP() << "nginx can't run here: " << *reason;
        nginx = std::make_unique<NginxServer>();
        manager = DownloadManager::make(
            platform::HttpSessionConfiguration{TestCertificates::shared().authorityCertificate(), platform::PlainHttp::Refused, std::nullopt});
    }
    ~NginxCache() override { manager.reset(); }

    // The whole file fetched fresh into the item folder, as a first play does.
    std::shared_ptr<DownloadData> fetchWhole(const std::string& name) {
        auto factory = makeFactory();
        factory->urlDownloader = URLDownloader::make(nginx->url("/" + name), "/uploader/show/", manager);
        auto data = DownloadData::make({}, factory, false);
        data->setDelegate(events);
        data->start();
        EXPECT_TRUE(waitUntil([&] { return data->segments().size() == 1 && data->segments()[0]->isComplete(); }));
        return data;
    }
    // The item as a later start of the program finds it: read back from its folder.
    std::shared_ptr<DownloadData> reopen(const std::string& name) {
        auto factory = makeFactory();
        factory->urlDownloader = URLDownloader::make(nginx->url("/" + name), "/uploader/show/", manager);
        DataReader reader(factory, std::make_shared<DownloadData::Factory>());
        auto read = reader.read();
        EXPECT_TRUE(read && *read);
        if (!read || !*read)
            return nullptr;
        (*read)->setDelegate(events);
        return *read;
    }
    // `bytes` served and played once, the play cut short after `kept` of
    // them: the item as a later start of the program finds it.
    std::shared_ptr<DownloadData> reopenWithHead(const std::string& name, const std::string& bytes,
                                                 std::int64_t kept) {
        nginx->put(name, bytes);
        fetchWhole(name).reset();
        EXPECT_TRUE(settled());
        keepOnly(kept);
        auto data = reopen(name);
        EXPECT_TRUE(data && data->validator());
        return data;
    }
    // Leaves only the first `kept` bytes of the item's stored file.
    void keepOnly(std::int64_t kept) {
        auto path = folder() / "S0.segment";
        auto bytes = readFile(path);
        writeFile(path, bytes.substr(0, 8 + static_cast<std::size_t>(kept)));
    }
    bool settled() {
        return waitUntil([&] { return manager->urlSession().runningTaskCount() == 0; });
    }

    std::unique_ptr<NginxServer> nginx;
    std::shared_ptr<DownloadManager> manager;
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

TEST_F(NginxCache, wholeFile_isStoredWithTheServersValidator) {
    nginx->put("a.mp3", fileBytes(200'000, 1));
    auto data = fetchWhole("a.mp3");
    ASSERT_EQ(data->length(), 200'000);
    auto stored = data->read(Span(0, 200'000), StartDownload::no);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), fileBytes(200'000, 1));
    ASSERT_TRUE(data->validator());
    auto metadata = nlohmann::json::parse(readFile(folder() / "metadata.json"));
    EXPECT_EQ(metadata["validator"], *data->validator());
    EXPECT_EQ(metadata["mime_type"], "audio/mpeg");
}

// A remote file replaced by another of the same length, or by a shorter one,
// is a changed file: its bytes never join the stored ones, and every later
// request fails instead of waiting for bytes that will never come.
TEST_F(NginxCache, replacedRemoteFile_isSeenAsChanged) {
    struct Case {
        const char* name;
        std::size_t newSize;
        bool sendValidator; // the stored item knows the server's validator
        std::int64_t requestAt;
    } cases[] = {
        {"same length, known validator", 200'000, true, 150'000},
        {"shorter, part still in the file", 160'000, true, 150'000},
        {"shorter, part beyond the file (416)", 100'000, true, 150'000},
        {"shorter, old metadata without a validator", 160'000, false, 150'000},
        {"shorter, beyond the file, old metadata", 100'000, false, 150'000},
    };
    long stamp = 1'600'000'000;
    // Also behind a proxy that answers every range with the whole file: the
    // new version's validator or size still tells it apart.
    for (auto front : {NginxServer::Front::direct, NginxServer::Front::rangeDroppingProxy}) {
        SCOPED_TRACE(front == NginxServer::Front::direct ? "direct" : "behind a range-dropping proxy");
        nginx = std::make_unique<NginxServer>(front);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::filesystem::remove_all(folder());
            events->failures.clear();
            nginx->put("a.mp3", fileBytes(200'000, 1), stamp);
            fetchWhole("a.mp3").reset();
            ASSERT_TRUE(settled());
            keepOnly(100'000);
            if (!c.sendValidator) {
                auto metadata = nlohmann::json::parse(readFile(folder() / "metadata.json"));
                metadata.erase("validator");
                writeFile(folder() / "metadata.json", metadata.dump());
            }
            nginx->put("a.mp3", fileBytes(c.newSize, 2), stamp + 100);

            auto data = reopen("a.mp3");
            ASSERT_TRUE(data);
            EXPECT_EQ(data->validator().has_value(), c.sendValidator);
            ASSERT_TRUE(data->requestData(c.requestAt));
            ASSERT_TRUE(waitUntil([&] { return !events->failures.empty(); })) << nginx->accessLog();
            EXPECT_EQ(events->failures, std::vector<platform::Error>{DownloadData::error(DataError::remoteFileHasBeenChanged)});
            EXPECT_FALSE(data->localFileMatchesRemoteFile());
            auto again = data->requestData(0);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), DownloadData::error(DataError::remoteFileHasBeenChanged));
            // Nothing of the new version joined the old bytes.
            for (const auto& segment : data->segments())
                if (segment->span().offset() >= 100'000) {
                    EXPECT_EQ(segment->downloadedBytes(), 0);
                }
            data.reset();
            ASSERT_TRUE(settled());
            stamp += 1000;
        }
    }
}

// An unchanged file goes on from where the stored bytes end, If-Range and
// all: the first request after reopening names the version the bytes are of.
TEST_F(NginxCache, unchangedRemoteFile_resumesFromTheStoredBytes) {
    auto data = reopenWithHead("a.mp3", fileBytes(200'000, 1), 100'000);
    ASSERT_TRUE(data && data->validator());
    const std::string validator = *data->validator();
    // Read up to the stored bytes' end, as a player does: the stored
    // segment's own download takes up its tail.
    (void)data->read(Span(99'000, 2'000), StartDownload::yes);
    ASSERT_TRUE(waitUntil([&] { return data->segments().size() == 1 && data->segments()[0]->isComplete(); }))
        << nginx->accessLog();
    auto stored = data->read(Span(0, 200'000), StartDownload::no);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), fileBytes(200'000, 1));
    EXPECT_TRUE(events->failures.empty());
    EXPECT_NE(nginx->accessLog().find("206 bytes=100000-199999"), std::string::npos) << nginx->accessLog();
    auto log = nginx->accessLog();
    auto resumed = log.find("bytes=100000-199999");
    ASSERT_NE(resumed, std::string::npos) << log;
    auto line = log.substr(resumed, log.find('\n', resumed) - resumed);
    EXPECT_NE(line.find("if-range=" + validator), std::string::npos) << line;
}

// Behind a proxy that drops "Range" but passes the validators, every range
// is answered with the whole file of the same version: the asked bytes are
// taken from it, one request each, and the item is never seen as changed.
TEST_F(NginxCache, wholeFileOfTheSameVersionForARange_givesTheAskedBytes) {
    nginx = std::make_unique<NginxServer>(NginxServer::Front::rangeDroppingProxy);
    auto data = reopenWithHead("a.mp3", fileBytes(200'000, 1), 100'000);
    ASSERT_TRUE(data && data->validator());

    // A request beyond the stored bytes splits the item; then the stored
    // segment's own download takes up its tail as a player reads on.
    ASSERT_TRUE(data->requestData(150'000));
    ASSERT_TRUE(waitUntil([&] { return data->segments().size() == 2 && data->segments()[1]->isComplete(); }))
        << nginx->accessLog();
    (void)data->read(Span(99'000, 2'000), StartDownload::yes);
    ASSERT_TRUE(waitUntil([&] { return data->segments().size() == 1 && data->segments()[0]->isComplete(); }))
        << nginx->accessLog();

    EXPECT_TRUE(events->failures.empty());
    EXPECT_TRUE(data->localFileMatchesRemoteFile());
    auto stored = data->read(Span(0, 200'000), StartDownload::no);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), fileBytes(200'000, 1));
    ASSERT_TRUE(settled());
    // The first whole file, then one whole file for each range.
    auto log = nginx->accessLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_NE(log.find("200 bytes=150000-199999"), std::string::npos) << log;
    EXPECT_NE(log.find("200 bytes=100000-149999"), std::string::npos) << log;
}

// A stream that read the head of a stored item before a same-length change
// was found further on gets nothing of the new file at any offset, even once
// the new file is sized as the old one was; a stream opened since reads it.
TEST_F(NginxCache, streamThatReadTheOldFile_getsNothingOfTheNewOne) {
    using namespace std::chrono_literals;
    const std::string cachePath = (temp.path() / "cache").string() + "/";
    auto loaderFor = [&](const std::shared_ptr<DataCache>& cache) {
        return ResourceLoader::Factory(cache, manager)
            .make(nginx->url("/a.mp3"), "/uploader/show/", ResourceLoader::RequestPriority::firstInFirstOut);
    };
    nginx->put("a.mp3", fileBytes(200'000, 1), 1'600'000'000);
    {
        auto cache = DataCache::make(cachePath, std::make_shared<DownloadData::Factory>(), openSegments, manager);
        ASSERT_TRUE(cache);
        auto loader = loaderFor(*cache);
        loader->openData();
        loader->data()->start();
        ASSERT_TRUE(waitUntil([&] {
            return loader->data()->segments().size() == 1 && loader->data()->segments()[0]->isComplete();
        }));
    }
    ASSERT_TRUE(settled());
    // Only the head stays stored; the remote file changes, keeping its length.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path() / "cache"))
        if (entry.path().filename() == "S0.segment")
            writeFile(entry.path(), readFile(entry.path()).substr(0, 8 + 100'000));
    nginx->put("a.mp3", fileBytes(200'000, 2), 1'600'000'100);

    auto cache = DataCache::make(cachePath, std::make_shared<DownloadData::Factory>(), openSegments, manager);
    ASSERT_TRUE(cache);
    auto loader = loaderFor(*cache);
    loader->openData();
    auto asset = platform::MediaAsset::withURL(*ResourceLoader::streamingURL(nginx->url("/a.mp3")));
    asset->resourceLoader().setDelegate(loader);
    auto opened = [&] {
        auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 60s);
        EXPECT_TRUE(openStream(*stream));
        return stream;
    };
    const std::string changed = DownloadData::error(DataError::remoteFileHasBeenChanged).text();

    auto old = opened();
    std::string bytes;
    ASSERT_EQ(readAt(*old, 50'000, &bytes).first, 4096);
    EXPECT_EQ(bytes, fileBytes(200'000, 1).substr(50'000, 4096));
    // Past the stored head the change is found.
    auto [failed, why] = readAt(*old, 150'000);
    EXPECT_EQ(failed, -1);
    ASSERT_TRUE(why);

    auto fresh = opened();
    ASSERT_EQ(readAt(*fresh, 170'000, &bytes).first, 4096);
    EXPECT_EQ(bytes, fileBytes(200'000, 2).substr(170'000, 4096));
    ASSERT_EQ(loader->data()->length(), 200'000);
    for (std::int64_t at : {170'000, 10'000, 120'000}) {
        SCOPED_TRACE(at);
        auto [read, failure] = readAt(*old, at);
        EXPECT_EQ(read, -1);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->text().find(changed), std::string::npos) << failure->text();
    }

    old->abort();
    fresh->abort();
    asset->resourceLoader().setDelegate({});
}

} // namespace
} // namespace quoravel::test
