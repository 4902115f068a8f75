#pragma once

#include "client/AppProperties.h"
#include "client/ClientFixture.h"
#include "client/RestClient.h"
#include "logging/AppLogger.h"
#include "logging/LoggerTestSupport.h"
#include "logging/ReportingLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/services/PlayableContentManager.h"
#include "platform/services/RemoteNotifications.h"
#include "playback/AudioPlayer.h"
#include "playback/QueueSyncTransport.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwavePlayer.h"
#include "records/RecordSamples.h"
#include "records/StreamScrambleKey.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

namespace quoravel::test {

// The queue's own calls to the service are not what these tests look at:
// they are answered "failed" at once.
class DroppingQueueTransport : public QueueSyncTransport {
public:
    void execute(Method, const std::string& path, const std::map<std::string, std::string>&,
                 std::optional<nlohmann::json>, Reply reply) override {
        paths.push_back(path);
        platform::RunLoop::main().post([reply = std::move(reply)] { reply(std::nullopt); });
    }
    std::vector<std::string> paths;
};

// The push and car-dashboard parts over what they meet in the program: the
// service on a loopback HTTPS server (the four hosts point at it), the
// stored login in a temp home, the usage log on a real preferences file,
// the platform's push and car stand-ins, and the real queue and player over
// a stepped media engine, all on the virtual clock.
class PushCarPlayFixture : public ServiceFixtureBase<LoggerFixture> {
protected:
    PushCarPlayFixture() {
        platform::RemoteNotifications::shared().reset();
        platform::PlayableContentManager::shared().reset();
        if (!StreamScrambleKey::install(testScrambleKey))
            ADD_FAILURE() << "test scramble key refused";
    }
    ~PushCarPlayFixture() override {
        platform::RemoteNotifications::shared().reset();
        platform::PlayableContentManager::shared().reset();
    }

    void logIn(const std::string& token = "token-1") { AppProperties::setCurrentAccessToken(token); }
    void logOut() { AppProperties::setCurrentAccessToken(std::nullopt); }

    std::size_t requestsTo(const std::string& method, const std::string& path) const {
        std::size_t n = 0;
        for (const auto& request : server.requests())
            if (request.method == method && request.path == path)
                ++n;
        return n;
    }

    // A form-encoded body as its fields.
    static std::map<std::string, std::string> formFields(const std::string& body) {
        std::map<std::string, std::string> fields;
        std::size_t start = 0;
        while (start <= body.size() && !body.empty()) {
            auto end = body.find('&', start);
            auto pair = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
            auto equals = pair.find('=');
            auto decode = [](std::string text) {
                for (auto& c : text)
                    if (c == '+')
                        c = ' ';
                return platform::percentDecoded(text).value_or("<undecodable>");
            };
            fields[decode(pair.substr(0, equals))] =
                equals == std::string::npos ? "" : decode(pair.substr(equals + 1));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return fields;
    }

    // The usage records written so far (sent or not), without time stamps.
    nlohmann::json records(AppLogger& logger) const {
        nlohmann::json all = nlohmann::json::array();
        for (const auto& push : uploader->pushes)
            for (const auto& record : push.records)
                all.push_back(record);
        logger.requestLogs([&](const nlohmann::json& records) {
            for (const auto& record : records)
                all.push_back(record);
        });
        return withoutTimestamps(all);
    }

    std::shared_ptr<AppLogger> appLogger = std::make_shared<AppLogger>(30, persister, uploader);
    std::shared_ptr<RestClient> restClient = std::make_shared<RestClient>();

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingLogger> playLogger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(playLogger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<DroppingQueueTransport> transport = std::make_shared<DroppingQueueTransport>();
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(transport);
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(facade, queue, nullptr, nullptr);
};

} // namespace quoravel::test
