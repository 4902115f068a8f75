#pragma once

#include "client/ClientFixture.h"

#include "client/APICache.h"
#include "client/RestClient.h"
#include "client/SetwaveFetcher.h"
#include "logging/LoggerTestSupport.h"
#include "logging/PreferencesPersister.h"
#include "logging/ReportingLogger.h"
#include "playback/AudioPlayer.h"
#include "playback/QueueSyncTransport.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/Preferences.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "records/RecordSamples.h"
#include "records/StreamInfo.h"
#include "records/StreamScrambleKey.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoravel::test {

// Keeps the queue's requests to the service without sending them.
class KeptQueueTransport : public QueueSyncTransport {
public:
    void execute(Method, const std::string& path, const std::map<std::string, std::string>&,
                 std::optional<nlohmann::json>, Reply) override {
        paths.push_back(path);
    }
    std::vector<std::string> paths;
};

// The player chain the handlers drive, over the stepped media backend (so a
// test sets durations and positions), with the setwave fetcher on the
// loopback service and its API cache in the temporary home.
class PlaybackBridgeFixture : public VirtualServiceFixture {
protected:
    PlaybackBridgeFixture() {
        // Pages send stream URLs scrambled with the deployment's key.
        if (!StreamScrambleKey::install(testScrambleKey))
            ADD_FAILURE() << "test scramble key refused";
        server.route("GET", "/dj/long/", jsonRoute(longSetwave()));
        server.route("GET", "/dj/missing/", jsonRoute({{"error", "no such setwave"}}, 404));
    }

    static nlohmann::json longSetwave() {
        auto setwave = clientSampleSetwave("/dj/long/", "https://localhost/img");
        setwave["audio_length"] = 5400;
        return setwave;
    }
    // Stream info as pages send it: the scrambled JSON form.
    static nlohmann::json streamInfoJson(const std::string& plain) {
        return StreamInfo(std::nullopt, platform::Url::parse(plain)).jsonObject();
    }

    std::shared_ptr<RestClient> rest = std::make_shared<RestClient>();
    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(
        5, 3, std::make_shared<PreferencesPersister>(std::make_shared<platform::Preferences>(home / "prefs.plist")),
        std::make_shared<ScriptedLogUploader>(ScriptedLogUploader::Mode::AcceptAtOnce));
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<KeptQueueTransport> transport = std::make_shared<KeptQueueTransport>();
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(transport);
    std::shared_ptr<SetwaveFetcher> fetcher =
        std::make_shared<SetwaveFetcher>(std::make_shared<APICache>(home / "api", APICache::defaultCacheSize), rest);
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(facade, queue, fetcher, nullptr);
};

} // namespace quoravel::test
