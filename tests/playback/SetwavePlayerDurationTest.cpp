#include "client/APICache.h"
#include "client/ClientFixture.h"
#include "logging/LoggerTestSupport.h"
#include "client/RestClient.h"
#include "client/SetwaveFetcher.h"
#include "logging/ReportingLogger.h"
#include "playback/AudioPlayer.h"
#include "playback/QueueSyncTransport.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "records/Setwave.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using json = nlohmann::json;

class NoQueueSync : public QueueSyncTransport {
public:
    void execute(Method, const std::string&, const std::map<std::string, std::string>&, std::optional<json>,
                 Reply) override {}
};

// The player's duration over its real record look-up: its own API cache in
// the test's home and the loopback service.
class SetwavePlayerDurationTest : public ServiceFixtureBase<LoggerFixture> {
protected:
    SetwavePlayerDurationTest() { AppProperties::setCurrentAccessToken("token-1"); }
    ~SetwavePlayerDurationTest() override { AppProperties::setCurrentAccessToken(std::nullopt); }

    // Puts an entry for `key` in the queue; its audio is not ready, so the
    // player knows no length yet.
    void current(const std::string& key) {
        queue->insertAsCurrentItem(
            SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/a.wav")), "1", key));
    }
    // Where the answer lands, whenever it comes.
    using Answer = std::shared_ptr<std::optional<SetwavePlayer::DurationResult>>;
    Answer ask() {
        auto got = std::make_shared<std::optional<SetwavePlayer::DurationResult>>();
        player->requestDuration([got](SetwavePlayer::DurationResult result) { *got = std::move(result); });
        return got;
    }
    // The answer, waiting for the service when the player asks it.
    std::optional<SetwavePlayer::DurationResult> request(bool wait = true) {
        auto got = ask();
        if (wait)
            waitUntil([&] { return got->has_value(); });
        return *got;
    }

    std::shared_ptr<APICache> cache = std::make_shared<APICache>(home / "api", APICache::defaultCacheSize);
    std::shared_ptr<RestClient> rest = std::make_shared<RestClient>();
    std::shared_ptr<SetwaveFetcher> fetcher = std::make_shared<SetwaveFetcher>(cache, rest);
    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingAudioPlayerLocal> local = std::make_shared<ReportingAudioPlayerLocal>(
        std::make_shared<ReportingLogger>(5, 3, persister, uploader), AudioPlayer::create(media));
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(std::make_shared<NoQueueSync>());
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(
        std::make_shared<ReportingAudioPlayerMessenger>(local), queue, fetcher, nullptr);
};

TEST_F(SetwavePlayerDurationTest, knownLengthOrNoEntry_answersAtOnceWithThePlayersLength) {
    auto empty = request(false);
    ASSERT_TRUE(empty && *empty) << "no entry: at once, before returning";
    EXPECT_EQ(**empty, 0);

    current("/dj/known/");
    media->makeItemReady(1520);
    auto known = request(false);
    ASSERT_TRUE(known && *known);
    EXPECT_EQ(**known, 1520);
}

TEST_F(SetwavePlayerDurationTest, unknownLength_answersTheRecordsAudioLength_fromTheCacheOrTheService) {
    auto record = clientSampleSetwave("/dj/cached/", "https://" + host() + "/p");
    record["audio_length"] = 5400;
    auto cached = Setwave::fromJson(record);
    ASSERT_TRUE(cached);
    cache->saveSetwave(**cached);
    current("/dj/cached/");
    auto fromCache = request(false);
    ASSERT_TRUE(fromCache && *fromCache) << "a cached record answers at once";
    EXPECT_EQ(**fromCache, 5400);

    auto fetched = clientSampleSetwave("/dj/fetched/", "https://" + host() + "/p");
    server.route("GET", "/dj/fetched/", jsonRoute(fetched));
    current("/dj/fetched/");
    auto fromService = request();
    ASSERT_TRUE(fromService && *fromService);
    EXPECT_EQ(**fromService, 3600);
}

// Whatever way the record fails to come, the answer is the failure, never a
// length of one second that a scrubber would show.
TEST_F(SetwavePlayerDurationTest, unknownLengthAndTheRecordFailsToCome_answersTheError) {
    struct Case {
        const char* name;
        LoopbackRoute route;
    };
    const Case cases[] = {
        {"refused", LoopbackRoute{.status = 500, .body = "{}", .contentType = "application/json"}},
        {"not-found", jsonRoute({{"error", "no such setwave"}}, 404)},
        {"dropped", LoopbackRoute{.body = std::string(4000, ' ') + "{}",
                                  .contentType = "application/json",
                                  .fault = LoopbackRoute::Fault::ResetMidBody,
                                  .faultAfter = 100}},
        {"not-a-record", jsonRoute({{"name", 7}})},
    };
    for (const auto& c : cases) {
        const std::string key = std::string("/dj/") + c.name + "/";
        server.route("GET", key, c.route);
        current(key);
        auto answer = request();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_FALSE(answer->has_value()) << c.name << " gave " << answer->value_or(-1);
    }
}

TEST_F(SetwavePlayerDurationTest, restClientGone_neverAnswers) {
    server.route("GET", "/dj/late/", jsonRoute(clientSampleSetwave("/dj/late/", "https://" + host() + "/p")));
    current("/dj/late/");
    rest.reset();
    auto answer = ask();
    drain();
    EXPECT_FALSE(answer->has_value());
}

} // namespace
} // namespace quoravel::test
