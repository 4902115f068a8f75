#pragma once

#include "cast/CastDeviceManager.h"
#include "client/AppProperties.h"
#include "logging/LoggerTestSupport.h"
#include "records/RecordSamples.h"
#include "records/StreamScrambleKey.h"
#include "support/cast/FakeCastReceiver.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::test {

inline constexpr const char* kCastApp = "Q0A1B2C3";
inline constexpr const char* kCastNamespace = "urn:x-cast:com.quoravel.player";

// Our receiver application as the fake receiver runs it: answers position
// and duration requests from values the test sets, and reports "playing"
// after a load. Called on the fake receiver's threads.
class ScriptedReceiverApplication {
public:
    explicit ScriptedReceiverApplication(FakeCastReceiver& fake) {
        fake.setCustomHandler([this](const std::string& nameSpace, const std::string& text) -> std::optional<std::string> {
            if (nameSpace != kCastNamespace)
                return std::nullopt;
            auto message = nlohmann::json::parse(text, nullptr, false);
            if (!message.is_object() || !message.contains("type"))
                return std::nullopt;
            std::lock_guard lock(mutex);
            std::string type = message["type"];
            if (type == "getPosition" && answerRequests)
                return nlohmann::json{{"responseId", message["callbackId"]}, {"responseData", position}}.dump();
            if (type == "getDuration" && answerRequests)
                return nlohmann::json{{"responseId", message["callbackId"]}, {"responseData", duration}}.dump();
            if (type == "load" && reportPlayingOnLoad)
                return R"({"type":"play_state","data":"playing"})";
            return std::nullopt;
        });
    }
    void set(nlohmann::json newPosition, nlohmann::json newDuration) {
        std::lock_guard lock(mutex);
        position = std::move(newPosition);
        duration = std::move(newDuration);
    }

    std::mutex mutex;
    nlohmann::json position = 0;
    nlohmann::json duration = 0;
    // Set by the test while the receiver's thread reads them.
    std::atomic<bool> answerRequests = true;
    std::atomic<bool> reportPlayingOnLoad = true;
};

// A virtual-clock run loop with an isolated home (preferences, access
// token, certificate pins), a fake receiver on loopback that can run our
// application, and a connection made for it.
class CastFixture : public LoggerFixture {
protected:
    CastFixture() {
        AppProperties::setCurrentAccessToken(std::string("token-123"));
        if (!StreamScrambleKey::install(testScrambleKey))
            ADD_FAILURE() << "test scramble key refused";
    }

    CastConnectionSettings settings() {
        CastConnectionSettings s;
        s.applicationId = kCastApp;
        s.customNamespace = kCastNamespace;
        s.clientName = "com.quoravel.tests";
        s.sessionOptions.preferences = preferences.get();
        // Heartbeats would need real time to be answered; the virtual clock
        // races ahead of the receiver's thread.
        s.sessionOptions.heartbeatInterval = std::chrono::hours(1);
        return s;
    }

    // The custom-namespace messages the receiver got, as JSON.
    std::vector<nlohmann::json> receivedMessages() {
        std::vector<nlohmann::json> all;
        for (const auto& envelope : fake.received(kCastNamespace))
            all.push_back(nlohmann::json::parse(envelope.payload, nullptr, false));
        return all;
    }
    std::vector<nlohmann::json> receivedOfType(const std::string& type) {
        std::vector<nlohmann::json> some;
        for (auto& message : receivedMessages())
            if (message.is_object() && message.value("type", "") == type)
                some.push_back(message);
        return some;
    }

    FakeCastReceiver fake{{kCastApp}};
    ScriptedReceiverApplication application{fake};
    std::shared_ptr<CastDeviceManager> manager = CastDeviceManager::make(settings());
};

} // namespace quoravel::test
