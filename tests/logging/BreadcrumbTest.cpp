#include "Cache/CacheSettings.h"
#include "logging/ExternalLoggers.h"
#include "logging/Log.h"
#include "logging/QXCacheLogger.h"
#include "platform/foundation/Files.h"
#include "platform/services/AnalyticsTracker.h"
#include "platform/services/CrashReporter.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace quoravel;
using json = nlohmann::json;

namespace {

class BreadcrumbTest : public ::testing::Test {
protected:
    BreadcrumbTest() {
        platform::CrashReporter::shared().reset();
        platform::AnalyticsTracker::shared().reset();
    }
    ~BreadcrumbTest() override { CacheSettings::setLogger(nullptr); }

    std::vector<json> fileEntries(const std::filesystem::path& file) {
        std::vector<json> entries;
        auto text = platform::Files::read(file);
        if (!text)
            return entries;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);)
            entries.push_back(json::parse(line));
        return entries;
    }

    test::TempDirectory home;
};

} // namespace

TEST_F(BreadcrumbTest, eachLevelWritesItsOwnMethodAndLineNeverTheCallers_andTheMessageLiterally) {
    struct Case {
        void (*write)(const std::string&);
        std::string message;
        std::string line;
    } cases[] = {
        {&Log::error, "Push Notification Registration Error: timed out",
         "+[Log error:] line 15 $ error: Push Notification Registration Error: timed out"},
        {&Log::info, "Seek To: 42", "+[Log info:] line 19 $ info: Seek To: 42"},
        {&Log::info, "", "+[Log info:] line 19 $ info: "},
        {&Log::warning, "No such bridge call: %d %s %@ %%", "+[Log warning:] line 23 $ warning: No such bridge call: %d %s %@ %%"},
        {&Log::error, "two\nlines", "+[Log error:] line 15 $ error: two\nlines"},
        // A link's user name and password never reach the reporter.
        {&Log::warning, "web page not loaded: fetch of https://u:SECRET@h.example/ failed",
         "+[Log warning:] line 23 $ warning: web page not loaded: fetch of https://h.example/ failed"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        c.write(c.message);
        expected.push_back(c.line);
    }
    EXPECT_EQ(platform::CrashReporter::shared().breadcrumbs(), expected);

    std::vector<std::string> inFile;
    for (const auto& entry : fileEntries(platform::CrashReporter::shared().logFile()))
        if (entry["kind"] == "log")
            inFile.push_back(entry["line"]);
    EXPECT_EQ(inFile, expected);
}

TEST_F(BreadcrumbTest, cacheLoggerRecordsNonFatalErrorsAndMessagesThroughCacheSettings) {
    CacheSettings::setLogger(std::make_shared<QXCacheLogger>());
    auto logger = CacheSettings::logger();
    ASSERT_TRUE(logger);
    logger->recordError(platform::Error("com.quoravel.cache", 7, "gone", {{"path", "/x"}}));
    logger->recordError(platform::Error("com.quoravel.cache", 8), std::nullopt);
    logger->recordError(platform::Error("com.quoravel.cache", 9), Logger::UserInfo{{"span", "0-99"}});
    logger->logMessage("Internet became reachable over Wifi 100%");
    logger->logMessage("RESPONSE: GET https://u:SECRET@cdn.example/a.mp3 206");

    auto errors = platform::CrashReporter::shared().nonFatalErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].code, 7);
    EXPECT_EQ(errors[0].userInfo, (json{{"path", "/x"}}));
    EXPECT_FALSE(errors[0].additionalUserInfo.has_value());
    EXPECT_FALSE(errors[1].additionalUserInfo.has_value());
    ASSERT_TRUE(errors[2].additionalUserInfo.has_value());
    EXPECT_EQ(*errors[2].additionalUserInfo, (json{{"span", "0-99"}}));
    EXPECT_EQ(platform::CrashReporter::shared().breadcrumbs(),
              (std::vector<std::string>{"Internet became reachable over Wifi 100%",
                                        "RESPONSE: GET https://cdn.example/a.mp3 206"}));

    auto entries = fileEntries(platform::CrashReporter::shared().logFile());
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2]["additional_user_info"], (json{{"span", "0-99"}}));
}

TEST_F(BreadcrumbTest, externalLoggersStartBothReportersWithTheirSettings_andNeverWriteTheKeys) {
    const std::string crashKey = "0123456789abcdef0123456789abcdef01234567";
    const std::string trackingId = "UA-TEST-0000";
    ExternalLoggers::setUpCrashReporting(crashKey);
    ExternalLoggers::setUpAnalytics(trackingId);
    Log::info("after start");

    auto& tracker = platform::AnalyticsTracker::shared();
    EXPECT_TRUE(platform::CrashReporter::shared().isStarted());
    EXPECT_EQ(tracker.dispatchInterval(), 20.0);
    EXPECT_EQ(tracker.tracksUncaughtExceptions(), false);
    EXPECT_TRUE(tracker.hasDefaultTracker());
    EXPECT_EQ(tracker.allowsAdvertisingIdCollection(), true);

    for (const auto& file : {platform::CrashReporter::shared().logFile(), tracker.logFile()}) {
        auto text = platform::Files::read(file);
        ASSERT_TRUE(text) << file;
        EXPECT_EQ(text->find(crashKey), std::string::npos) << file;
        EXPECT_EQ(text->find(trackingId), std::string::npos) << file;
    }
}
