#pragma once

#include "logging/LogUploader.h"
#include "logging/PreferencesPersister.h"
#include "platform/foundation/Preferences.h"
#include "platform/services/AnalyticsTracker.h"
#include "platform/services/CrashReporter.h"
#include "platform/services/UsageAnalytics.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace quoravel::test {

// Stands in for the service's log endpoint and lets a test step the upload:
// each push is kept with its completion until the test answers it, or is
// answered at once in the auto modes.
class ScriptedLogUploader : public LogUploader {
public:
    enum class Mode { Hold, AcceptAtOnce, FailAtOnce };

    struct Push {
        nlohmann::json records;
        std::function<void(UploadOutcome)> completion;
        bool answered = false;
    };

    explicit ScriptedLogUploader(Mode mode = Mode::Hold) : mode(mode) {}

    void pushLogsToServer(const nlohmann::json& records, std::function<void(UploadOutcome)> completion) override {
        pushes.push_back({records, std::move(completion), false});
        if (mode == Mode::AcceptAtOnce)
            answer(pushes.size() - 1, UploadOutcome::Accepted);
        else if (mode == Mode::FailAtOnce)
            answer(pushes.size() - 1, UploadOutcome::Failed);
    }

    void answer(std::size_t index, UploadOutcome outcome) {
        ASSERT_LT(index, pushes.size());
        ASSERT_FALSE(pushes[index].answered) << "push " << index << " answered twice";
        pushes[index].answered = true;
        auto completion = pushes[index].completion;
        completion(outcome);
    }

    Mode mode;
    std::vector<Push> pushes;
};

// A run loop on a virtual clock, a temporary home with a real preferences
// file, and a scripted uploader. `restart` reopens the preferences file as a
// new process would.
class LoggerFixture : public RunLoopFixture {
protected:
    LoggerFixture() {
        platform::CrashReporter::shared().reset();
        platform::UsageAnalytics::shared().reset();
        platform::AnalyticsTracker::shared().reset();
        openPreferences();
    }

    void openPreferences() {
        preferences = std::make_shared<platform::Preferences>(home / "preferences.plist");
        persister = std::make_shared<PreferencesPersister>(preferences);
    }

    // The stored list under `key` as a fresh reader of the file sees it.
    nlohmann::json storedOnDisk(const std::string& key) {
        platform::Preferences reader(home / "preferences.plist");
        return reader.object(key).value_or(nlohmann::json());
    }

    // Moves the virtual clock to `seconds` after the test began.
    void advanceTo(double seconds) { loop().advance(start + platform::seconds(seconds) - loop().now()); }

    // Records without their time stamps, for comparing contents.
    static nlohmann::json withoutTimestamps(nlohmann::json records) {
        for (auto& record : records)
            record.erase("timestamp");
        return records;
    }

    const platform::TimePoint start = loop().now();
    TempDirectory home;
    std::shared_ptr<platform::Preferences> preferences;
    std::shared_ptr<PreferencesPersister> persister;
    std::shared_ptr<ScriptedLogUploader> uploader = std::make_shared<ScriptedLogUploader>();
};

} // namespace quoravel::test
