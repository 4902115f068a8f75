#include "logging/AppLogger.h"
#include "LoggerTestSupport.h"

#include <gtest/gtest.h>

using namespace quoravel;
using namespace quoravel::test;
using json = nlohmann::json;

namespace {

class AppLoggerTest : public LoggerFixture {
protected:
    // The one record the last call added: each test's first add is sent at once.
    json lastRecord() {
        json pending;
        logger->requestLogs([&](const json& records) { pending = records; });
        json all = json::array();
        for (const auto& push : uploader->pushes)
            for (const auto& record : push.records)
                all.push_back(record);
        for (const auto& record : pending)
            all.push_back(record);
        EXPECT_FALSE(all.empty());
        json last = all.empty() ? json::object() : all.back();
        last.erase("timestamp");
        return last;
    }
    std::vector<std::string> breadcrumbs() { return platform::CrashReporter::shared().breadcrumbs(); }

    std::shared_ptr<AppLogger> logger = std::make_shared<AppLogger>(30, persister, uploader);
};

} // namespace

TEST_F(AppLoggerTest, pageViewNormalisesTheUrlAndWritesTheUrlAsGiven) {
    struct Case {
        std::string url;
        std::optional<std::string> urlName;
        bool refresh;
        json expected;
    } cases[] = {
        {"/discover/", std::nullopt, false, {{"type", "pageview"}, {"url", "/discover/"}, {"refresh", false}}},
        {"HTTPS://example.org/a", "A", true,
         {{"type", "pageview"}, {"url", "HTTPS://example.org/a"}, {"refresh", true}, {"url_name", "A"}}},
        {"http://example.org", std::nullopt, false, {{"type", "pageview"}, {"url", "http://example.org"}, {"refresh", false}}},
        {"login", "/login/", false, {{"type", "pageview"}, {"url", "login/"}, {"refresh", false}, {"url_name", "/login/"}}},
        {"", std::nullopt, false, {{"type", "pageview"}, {"url", "/"}, {"refresh", false}}},
        {"htt", std::nullopt, false, {{"type", "pageview"}, {"url", "htt/"}, {"refresh", false}}},
    };
    for (const auto& c : cases) {
        logger->addPageViewEvent(c.url, c.urlName, c.refresh);
        EXPECT_EQ(lastRecord(), c.expected) << "url \"" << c.url << "\"";
        EXPECT_EQ(breadcrumbs().back(), "+[Log info:] line 19 $ info: Page View: " + c.url);
    }
}

TEST_F(AppLoggerTest, eventsCarryTheirDataAndLeaveOutWhatIsNotGiven) {
    struct Case {
        const char* name;
        std::function<void(AppLogger&)> add;
        json expected;
    } cases[] = {
        {"button tap without url", [](AppLogger& l) { l.addButtonPressEvent(std::nullopt, "Play"); },
         {{"type", "button_tap"}, {"button", "Play"}}},
        {"button tap with url", [](AppLogger& l) { l.addButtonPressEvent("/a/", "Play"); },
         {{"type", "button_tap"}, {"button", "Play"}, {"url", "/a/"}}},
        {"scrub", [](AppLogger& l) { l.addScrubEvent("/u/show/", "10", "70"); },
         {{"type", "scrub"}, {"url", "/u/show/"}, {"scrubFrom", "10"}, {"scrubTo", "70"}}},
        {"logout", [](AppLogger& l) { l.addLogoutEvent(); }, {{"type", "logout"}}},
        {"state", [](AppLogger& l) { l.addAppStateChangeEvent("application_did_become_active"); },
         {{"type", "app_state_change"}, {"state", "application_did_become_active"}}},
        {"launch without link", [](AppLogger& l) { l.addAppLaunchEvent(std::nullopt, std::nullopt); },
         {{"type", "app_launch"}}},
        {"launch from push", [](AppLogger& l) { l.addAppLaunchEvent("/u/show/", "push_notification"); },
         {{"type", "app_launch"}, {"url", "/u/show/"}, {"source", "push_notification"}}},
        {"share", [](AppLogger& l) { l.addShareEvent("/u/show/", "twitter"); },
         {{"type", "share"}, {"url", "/u/show/"}, {"location", "twitter"}}},
    };
    for (const auto& c : cases) {
        c.add(*logger);
        EXPECT_EQ(lastRecord(), c.expected) << c.name;
    }
    EXPECT_EQ(breadcrumbs(), (std::vector<std::string>{
                                 "+[Log info:] line 19 $ info: Scrub From: 10, Scrub To: 70",
                                 "+[Log info:] line 19 $ info: Logout",
                                 "+[Log info:] line 19 $ info: Shared /u/show/ to twitter",
                             }));
    auto shares = platform::UsageAnalytics::shared().shareEvents();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].method, "twitter");
    EXPECT_EQ(shares[0].contentName, "/u/show/");
    EXPECT_EQ(shares[0].contentType, "Quoravel Mix");
    EXPECT_EQ(shares[0].contentId, "/u/show/");
    EXPECT_FALSE(shares[0].customAttributes.has_value());
}

TEST_F(AppLoggerTest, terminationRecordIsInTheBatchThatFlushSendsAtOnce) {
    logger->addAppStateChangeEvent("application_did_enter_background");
    advanceSeconds(2);
    logger->addAppStateChangeEvent("application_will_terminate");
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 2u);
    ASSERT_EQ(uploader->pushes[1].records.size(), 1u);
    EXPECT_EQ(uploader->pushes[1].records[0]["state"], "application_will_terminate");
}

