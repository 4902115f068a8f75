#include "client/ClientFixture.h"

#include "playback/RestQueueSyncTransport.h"
#include "playback/SetwavePlayer.h"
#include "client/APICache.h"
#include "client/AppProperties.h"
#include "client/RestLogUploader.h"
#include "client/SetwaveFetcher.h"
#include "logging/PreferencesPersister.h"
#include "platform/foundation/Preferences.h"
#include "platform/media/MpvMediaPlayer.h"
#include "support/GeneratedAudio.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quoravel::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Everything real: the service's queue, records and event log on a loopback
// HTTPS stand-in, the audio on a plain loopback server, libmpv playing it
// (null audio output) and the listen reports uploaded by the REST client.
class PlaybackEndToEndTest : public ServiceFixture {
protected:
    PlaybackEndToEndTest() {
        AppProperties::setCurrentAccessToken("e2e-token");
        auto stamp = std::make_shared<std::atomic<int>>(100);
        server.route("POST", "/player/queue/update/",
                     [stamp](const RecordedRequest&) { return jsonRoute({{"last_modified", ++*stamp}}); });
        server.route("GET", "/player/next/", jsonRoute({{"up_next", false}}));
        // The listener's queue at the service is empty: the first change is
        // sent once it has been read.
        server.route("GET", "/player/queue/",
                     jsonRoute({{"current_index", 0}, {"last_modified", 0}, {"items", json::array()}}));
        server.route("POST", "/device/log/", jsonRoute(json::object()));
        server.route("GET", "/dj/one/", jsonRoute(clientSampleSetwave("/dj/one/", "https://" + host() + "/img")));
        server.route("GET", "/dj/two/", jsonRoute(clientSampleSetwave("/dj/two/", "https://" + host() + "/img")));

        auto wav = GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 2.0});
        audio.route("GET", "/one.wav", LoopbackRoute{.body = wav, .contentType = "audio/wav"});
        secondUrl = audio.url("/two.wav");
        audio.route("GET", "/two.wav", LoopbackRoute{.body = wav, .contentType = "audio/wav"});
        if (GeneratedAudio::ffmpegAvailable()) {
            EXPECT_TRUE(GeneratedAudio::writeFile(home / "two.wav", wav));
            auto playlist = GeneratedAudio::hlsFromWav(home / "two.wav", home / "hls");
            if (playlist) {
                for (const auto& entry : std::filesystem::directory_iterator(home / "hls")) {
                    std::ifstream file(entry.path(), std::ios::binary);
                    std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                    audio.route("GET", "/hls/" + entry.path().filename().string(), LoopbackRoute{.body = body});
                }
                secondHls = audio.url("/hls/index.m3u8");
            }
        }
    }
    ~PlaybackEndToEndTest() override { AppProperties::setCurrentAccessToken(std::nullopt); }

    std::shared_ptr<SetwaveListItem> entry(const std::string& id, const std::string& key,
                                           std::optional<std::string> hls, const std::string& plain) {
        return SetwaveListItem::make(
            StreamInfo(hls ? platform::Url::parse(*hls) : std::nullopt, platform::Url::parse(plain)), id, key,
            {{"pref", "e2e"}});
    }
    // The listen reports uploaded so far.
    json uploadedListens() {
        json listens = json::array();
        for (const auto& request : server.requests()) {
            if (request.path != "/device/log/")
                continue;
            auto body = json::parse(request.body, nullptr, false);
            if (!body.is_array())
                continue;
            for (const auto& record : body)
                if (record.value("type", "") == "reporting")
                    listens.push_back(record);
        }
        return listens;
    }

    LoopbackServer audio;
    std::string secondUrl;
    std::optional<std::string> secondHls;
};

TEST_F(PlaybackEndToEndTest, playsFirstEntryAdvancesToSecondAndUploadsListens) {
    auto rest = std::make_shared<RestClient>();
    platform::MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    options.loadTimeout = 15s;
    auto media = platform::MpvMediaPlayer::create(options);
    auto persister = std::make_shared<PreferencesPersister>(std::make_shared<platform::Preferences>(home / "prefs.plist"));
    auto logger = std::make_shared<ReportingLogger>(0, 3, persister, std::make_shared<RestLogUploader>(rest));
    auto local = std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    auto queue = std::make_shared<SetwaveList>(std::make_shared<RestQueueSyncTransport>(rest));
    auto fetcher = std::make_shared<SetwaveFetcher>(std::make_shared<APICache>(home / "api", APICache::defaultCacheSize), rest);
    auto player = std::make_shared<SetwavePlayer>(std::make_shared<ReportingAudioPlayerMessenger>(local), queue, fetcher,
                                                  nullptr);

    queue->insertAsCurrentItem(entry("1", "/dj/one/", std::nullopt, audio.url("/one.wav")));
    player->queueSetwave(entry("2", "/dj/two/", secondHls, secondUrl));
    ASSERT_TRUE(waitUntil([&] { return local->state() == AudioState::Playing; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return player->currentSetwaveListItem()->setwaveId == "2"; }, 20s))
        << "the first entry should end and the queue move on";
    ASSERT_TRUE(waitUntil([&] { return local->state() == AudioState::Playing; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return player->currentSetwaveListItem()->progress == 0 &&
                                       local->state() != AudioState::Playing; }, 20s))
        << "the second entry should end and rewind";

    ASSERT_TRUE(waitUntil([&] { return uploadedListens().size() >= 2; }, 20s)) << uploadedListens().dump();
    auto listens = uploadedListens();
    EXPECT_EQ(listens[0]["setwave_key"], "/dj/one/");
    EXPECT_GE(listens[0]["play_seconds"].get<int>(), 1);
    EXPECT_EQ(listens[1]["setwave_key"], "/dj/two/");

    // Every change pushed the queue; the last push carries both entries.
    auto update = server.lastRequest("/player/queue/update/");
    ASSERT_TRUE(update);
    auto body = json::parse(update->body);
    EXPECT_EQ(body["setwaves"].size(), 2u);
    EXPECT_GT(queue->lastModified, 100);
}

} // namespace
} // namespace quoravel::test
