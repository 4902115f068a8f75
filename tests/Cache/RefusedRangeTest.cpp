#include "Cache/CacheTestSupport.h"
#include "Cache/DataCache.h"
#include "Cache/DownloadManager.h"
#include "Cache/ResourceLoader.h"
#include "Cache/URLDownloader.h"
#include "platform/media/CustomSchemeStream.h"
#include "platform/media/MediaAsset.h"
#include "platform/net/HttpError.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

// A stream whose bytes from 200000 on are answered with something other than
// those bytes, over HTTPS on loopback. The head of the file comes and then
// stalls, so the reader's seek splits the item and asks for the range on a
// connection of its own. The loop's clock is virtual: the back-off passes
// only when the test moves it.
class RefusedRange : public CacheTest {
protected:
    static constexpr std::int64_t size = 300'000;
    static constexpr std::int64_t at = 200'000;
    using BadReply = std::function<LoopbackRoute(const LoopbackServer& server, const std::string& body)>;

    RefusedRange() : CacheTest(ClockKind::Virtual) { serve(size); }

    // Routes the file: its head from offset 0, `bad` for any range after it.
    void route(BadReply bad) {
        const std::string body(server->content.begin(), server->content.end());
        https.route("GET", "/audio.bin", [this, body, bad](const RecordedRequest& request) {
            auto range = request.header("Range");
            if (!range || range->rfind("bytes=0-", 0) == 0)
                return LoopbackRoute{.headers = {{"Accept-Ranges", "bytes"}},
                                     .body = body,
                                     .contentType = "audio/mpeg",
                                     .fault = LoopbackRoute::Fault::StallAfter,
                                     .faultAfter = 20'000};
            {
                std::lock_guard lock(mutex);
                ++rangeRequests;
            }
            return bad(plain, body);
        });
    }
    int rangeRequestCount() {
        std::lock_guard lock(mutex);
        return rangeRequests;
    }
    const TestCertificates& certificates = TestCertificates::shared();
    LoopbackServer plain;
    LoopbackServer https{certificates.localhostIdentity()};
    std::shared_ptr<DownloadManager> manager = DownloadManager::make(
        platform::HttpSessionConfiguration{certificates.authorityCertificate(), platform::PlainHttp::Refused, std::nullopt});
    std::mutex mutex;
    int rangeRequests = 0;
};

// Each reply is refused and stores nothing; the reader waiting for the range
// hears the refusal at once (not its read time-out), and the loader fails
// with it; readers asking again meanwhile are answered from the refusal without
// a request; the range is asked again only once its back-off has passed,
// which doubles with each refusal in a row.
TEST_F(RefusedRange, badReply_failsTheReadersAtOnceAndIsAskedAgainOnlyAfterItsBackOff) {
    struct Case {
        const char* name;
        BadReply reply;
        // What the refusal says, in part.
        const char* says;
    } cases[] = {
        {"a part that starts elsewhere",
         [](const LoopbackServer&, const std::string& body) {
             // bytes=200000-299999 answered with the same length 1000 bytes earlier.
             return LoopbackRoute{.status = 206,
                                  .headers = {{"Content-Range", "bytes 199000-298999/300000"}, {"Accept-Ranges", "bytes"}},
                                  .body = body.substr(199'000, 100'000),
                                  .contentType = "audio/mpeg",
                                  .ranges = LoopbackRoute::Ranges::Ignore};
         },
         "bytes 199000-298999/300000"},
        {"a 416 for a range inside the file",
         [](const LoopbackServer&, const std::string&) {
             return LoopbackRoute{.status = 416,
                                  .headers = {{"Content-Range", "bytes */300000"}},
                                  .ranges = LoopbackRoute::Ranges::Ignore};
         },
         "HTTP 416"},
        {"a redirect to plain HTTP",
         [](const LoopbackServer& plain, const std::string&) {
             return LoopbackRoute{.status = 302, .headers = {{"Location", plain.url("/audio.bin")}}};
         },
         "plain HTTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route(c.reply);
        {
            std::lock_guard lock(mutex);
            rangeRequests = 0;
        }
        std::filesystem::remove_all(temp.path() / "cache");
        auto cache = DataCache::make((temp.path() / "cache").string() + "/", std::make_shared<DownloadData::Factory>(),
                                     openSegments, manager);
        ASSERT_TRUE(cache);
        auto loader = ResourceLoader::Factory(*cache, manager)
                          .make(https.url("/audio.bin"), "/uploader/show/", ResourceLoader::RequestPriority::firstInFirstOut);
        // The test's reader is the engine: no duration load reads beside it.
        loader->openData();
        auto asset = platform::MediaAsset::withURL(*ResourceLoader::streamingURL(https.url("/audio.bin")));
        asset->resourceLoader().setDelegate(loader);
        // Far longer than the test may wait: a read ended by it would fail below.
        auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 60s);
        ASSERT_TRUE(openStream(*stream));

        auto [read, failure] = readAt(*stream, at);
        EXPECT_EQ(read, -1);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->text().find(c.says), std::string::npos) << failure->text();
        EXPECT_EQ(rangeRequestCount(), 1) << "a refused redirect is not tried again";
        ASSERT_TRUE(loader->stateError());
        EXPECT_EQ(*loader->stateError(), *failure);
        EXPECT_TRUE(loader->pendingRequests().empty());
        // Nothing of the reply was stored.
        ASSERT_TRUE(loader->data());
        EXPECT_FALSE(loader->data()->read(Span(at, 1000), StartDownload::no));

        // A reader asking again and again within the back-off.
        for (int again = 1; again <= 5; ++again) {
            auto [reread, why] = readAt(*stream, at + again * 1000);
            EXPECT_EQ(reread, -1);
            ASSERT_TRUE(why);
            EXPECT_EQ(*why, *failure);
        }
        EXPECT_EQ(rangeRequestCount(), 1) << "refetched at the reader's pace";

        // Once the back-off has passed, one more request, refused again; the
        // next back-off is twice as long.
        advance(DownloadDataSegment::backOff(1));
        auto [after, whyAfter] = readAt(*stream, at + 10'000);
        EXPECT_EQ(after, -1);
        EXPECT_EQ(rangeRequestCount(), 2);
        advance(DownloadDataSegment::backOff(1));
        (void)readAt(*stream, at + 11'000);
        EXPECT_EQ(rangeRequestCount(), 2);
        advance(DownloadDataSegment::backOff(1));
        (void)readAt(*stream, at + 12'000);
        EXPECT_EQ(rangeRequestCount(), 3);

        stream->abort();
        asset->resourceLoader().setDelegate({});
    }
}

} // namespace
} // namespace quoravel::test
