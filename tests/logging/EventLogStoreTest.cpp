#include "bridge/LogHandler.h"
#include "client/AppProperties.h"
#include "logging/AppLogger.h"
#include "logging/EventLogStore.h"
#include "logging/ReportingLogger.h"
#include "LoggerTestSupport.h"
#include "platform/foundation/Paths.h"
#include "support/SharedEventLog.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quoravel;
using namespace quoravel::test;
using json = nlohmann::json;

namespace {

// The event logs over the program's own layout in a temporary home: the
// preferences file holding the login, the event lists in their own store.
class EventLogStoreTest : public LoggerFixture {
protected:
    EventLogStoreTest() {
        login = std::make_shared<platform::Preferences>(platform::Paths::preferencesFile());
        EXPECT_TRUE(login->set(AppProperties::accessTokenKey, "listener-token"));
    }

    // What a new process reads from the preferences file.
    static platform::Preferences reopenedPreferences() { return platform::Preferences(platform::Paths::preferencesFile()); }

    static std::uintmax_t preferencesBytes() { return std::filesystem::file_size(platform::Paths::preferencesFile()); }

    std::shared_ptr<EventLogStore> store() {
        return std::make_shared<EventLogStore>(EventLogStore::defaultFolder(), login);
    }

    static json types(const json& records) {
        json out = json::array();
        for (const auto& record : records)
            out.push_back(record.value("type", ""));
        return out;
    }

    std::shared_ptr<platform::Preferences> login;
};

} // namespace

// A page flooding the shared event log through its "log" handler: 900 KB
// a message, then many small ones.
TEST_F(EventLogStoreTest, pageFloodingTheEventLog_leavesTheLoginAndThePreferencesAlone_acrossARestart) {
    makeSharedEventLogOnProcessLoop();
    const auto before = preferencesBytes();
    bridge::LogHandler page;
    for (int n = 0; n < 20; ++n)
        page.handle(json{{"n", n}, {"text", std::string(900'000, 'p')}}, {});
    for (int n = 20; n < 3000; ++n)
        page.handle(json{{"n", n}}, {});
    advance(BaseLogger::kSaveDelay);
    EXPECT_EQ(preferencesBytes(), before) << "the event list never touches the preferences";
    EXPECT_LE(AppLogger::sharedInstance()->pendingRecordCount(), BaseLogger::kMaximumRecords);

    // The next start: the login is there, and the event list is bounded.
    auto preferences = reopenedPreferences();
    EXPECT_EQ(preferences.string(AppProperties::accessTokenKey), "listener-token");
    EXPECT_FALSE(preferences.object("AppLogger").has_value());
    auto restarted = std::make_shared<AppLogger>(30, std::make_shared<EventLogStore>(), uploader);
    json records;
    restarted->requestLogs([&](const json& logs) { records = logs; });
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["n"], 2999) << "the latest records are kept";
    EXPECT_LE(records.dump().size(), BaseLogger::kMaximumListBytes);
    EXPECT_TRUE(std::filesystem::exists(EventLogStore::defaultFolder() / "AppLogger.json"));
}

TEST_F(EventLogStoreTest, listsAnOlderVersionKeptInThePreferences_areTakenOverOnce_andSent) {
    const json older = json::array({{{"type", "app_state_change"}, {"state", "a"}, {"timestamp", 1}},
                                    {{"type", "app_state_change"}, {"state", "b"}, {"timestamp", 2}}});
    const json olderReports = json::array({{{"type", "reporting"}, {"play_seconds", 29}, {"timestamp", 3}}});
    ASSERT_TRUE(login->set("AppLogger", older));
    ASSERT_TRUE(login->set("ReportingLogger", olderReports));
    ASSERT_TRUE(login->set("NotALogger", json::array({1})));

    auto sender = std::make_shared<ScriptedLogUploader>(ScriptedLogUploader::Mode::Hold);
    auto logger = std::make_shared<AppLogger>(30, store(), sender);
    json logs;
    logger->requestLogs([&](const json& records) { logs = records; });
    EXPECT_EQ(logs, older);
    {
        auto preferences = reopenedPreferences();
        EXPECT_FALSE(preferences.object("AppLogger").has_value()) << "the preferences lose the list";
        EXPECT_EQ(preferences.object("ReportingLogger"), olderReports) << "taken over only when its logger reads it";
        EXPECT_EQ(preferences.object("NotALogger"), json::array({1}));
        EXPECT_EQ(preferences.string(AppProperties::accessTokenKey), "listener-token");
    }
    logger->addEvent("c"); // the first add of a run flushes at once
    ASSERT_EQ(sender->pushes.size(), 1u);
    EXPECT_EQ(types(sender->pushes[0].records), json::array({"app_state_change", "app_state_change", "c"}));

    // Another start before the service answered: the batch is sent again
    // from the store, and nothing is taken over twice.
    logger.reset();
    auto reporting = std::make_shared<ReportingLogger>(5, 3, store(), sender);
    auto again = std::make_shared<AppLogger>(30, store(), sender);
    again->requestLogs([&](const json& records) { logs = records; });
    EXPECT_EQ(types(logs), json::array({"app_state_change", "app_state_change", "c"}));
    reporting->requestLogs([&](const json& records) { logs = records; });
    EXPECT_EQ(logs, olderReports);
    EXPECT_FALSE(reopenedPreferences().object("ReportingLogger").has_value());
}

TEST_F(EventLogStoreTest, unreadableEventFile_isKeptAside_andTheLogStartsEmpty_loginUntouched) {
    const auto file = EventLogStore::defaultFolder() / "AppLogger.json";
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, "[{\"type\": \"half a rec");
    auto logger = std::make_shared<AppLogger>(30, store(), nullptr);
    EXPECT_EQ(logger->pendingRecordCount(), 0u);
    std::size_t asides = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        asides += entry.path().filename().string().starts_with("AppLogger.json.corrupt-");
    EXPECT_EQ(asides, 1u);

    logger->addEvent("after");
    advance(BaseLogger::kSaveDelay);
    auto stored = json::parse(readFile(file), nullptr, false);
    ASSERT_TRUE(stored.is_array());
    EXPECT_EQ(types(stored), json::array({"after"}));
    EXPECT_EQ(reopenedPreferences().string(AppProperties::accessTokenKey), "listener-token");
}
