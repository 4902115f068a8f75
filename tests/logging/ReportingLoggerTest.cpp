#include "logging/ReportingLogger.h"
#include "LoggerTestSupport.h"

#include <gtest/gtest.h>

using namespace quoravel;
using namespace quoravel::test;
using json = nlohmann::json;

namespace {

class ReportingLoggerTest : public LoggerFixture {
protected:
    ReportingLoggerTest() { uploader->mode = ScriptedLogUploader::Mode::AcceptAtOnce; }

    void start(long long position, const std::string& ping = "ping-1") {
        logger->addReportingStartEvent("id-42", "/uploader/show/", ping, situation, position);
    }
    // Every record the logger has handed to an upload or still holds.
    json reports() {
        json all = json::array();
        for (const auto& push : uploader->pushes)
            for (const auto& record : push.records)
                all.push_back(record);
        logger->requestLogs([&](const json& pending) {
            for (const auto& record : pending)
                all.push_back(record);
        });
        return all;
    }

    const BaseLogger::Dictionary situation{{"type", "queue"}, {"source", {{"page", "/discover/"}}}};
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
};

struct ListenCase {
    const char* name;
    long long start;
    long long stop;
    std::optional<long long> reportedPlaySeconds; // absent: not reported
};

void PrintTo(const ListenCase& c, std::ostream* os) {
    *os << c.name << " (start " << c.start << ", stop " << c.stop << ")";
}

class ListenRuleTest : public ReportingLoggerTest, public ::testing::WithParamInterface<ListenCase> {};

} // namespace

TEST_P(ListenRuleTest, listenIsReportedWhenItBeganAtZeroOrLastedMoreThanThreeSeconds) {
    const auto& c = GetParam();
    start(c.start);
    logger->addReportingStopEvent(c.stop);

    auto records = reports();
    auto events = platform::UsageAnalytics::shared().customEvents();
    if (!c.reportedPlaySeconds) {
        EXPECT_EQ(records, json::array());
        EXPECT_TRUE(events.empty());
    } else {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["play_seconds"], *c.reportedPlaySeconds);
        EXPECT_EQ(records[0]["start_seconds"], c.start);
        EXPECT_EQ(records[0]["type"], "reporting");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "Listen");
    }
    EXPECT_FALSE(logger->reportingStartEvent().has_value()) << "every stop ends the pending listen";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenRuleTest,
    ::testing::Values(ListenCase{"fromZeroForNoTime", 0, 0, 0},
                      ListenCase{"fromZeroForTwoSeconds", 0, 2, 2},
                      ListenCase{"fromZeroSeekedBackBelowZero", 0, -1, -1},
                      ListenCase{"laterForExactlyTheMinimum", 600, 603, std::nullopt},
                      ListenCase{"laterForOneSecondMore", 600, 604, 4},
                      ListenCase{"laterForAnHour", 600, 4200, 3600},
                      ListenCase{"laterSeekedBackwards", 600, 500, std::nullopt},
                      ListenCase{"laterNotMoving", 600, 600, std::nullopt},
                      ListenCase{"fromOneSecondForFour", 1, 5, 4},
                      ListenCase{"fromOneSecondForThree", 1, 4, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportingLoggerTest, reportAndListenEventCarryTheSameListen) {
    advanceSeconds(7);
    start(600, "ping-abc");
    logger->addReportingStopEvent(700);
    auto records = reports();
    ASSERT_EQ(records.size(), 1u);
    json expected{{"start_seconds", 600}, {"situation", situation},   {"setwave_key", "/uploader/show/"},
                  {"setwave_id", "id-42"}, {"ping_uuid", "ping-abc"}, {"play_seconds", 100}};
    json record = records[0];
    EXPECT_EQ(record["timestamp"], 1'800'000'007);
    record.erase("timestamp");
    record.erase("type");
    EXPECT_EQ(record, expected);
    auto events = platform::UsageAnalytics::shared().customEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].attributes, expected);
    EXPECT_EQ(storedOnDisk("ReportingLogger"), json::array()) << "accepted by the service";
}

TEST_F(ReportingLoggerTest, linkInTheSituation_neitherReportNorListenEventKeepsItsUserInfo) {
    const BaseLogger::Dictionary fromLink{{"type", "link"}, {"source", {{"page", "https://u:SECRET@h.example/set/"}}}};
    logger->addReportingStartEvent("id-42", "/uploader/show/", "ping-1", fromLink, 0);
    logger->addReportingStopEvent(30);
    const json cleaned = {{"type", "link"}, {"source", {{"page", "https://h.example/set/"}}}};
    auto records = reports();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["situation"], cleaned);
    auto events = platform::UsageAnalytics::shared().customEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].attributes["situation"], cleaned);
    EXPECT_EQ(events[0].attributes["play_seconds"], 30);
}

TEST_F(ReportingLoggerTest, unreportedStopClearsTheStart_soALaterStopDoesNotCountThePause) {
    start(600);
    logger->addReportingStopEvent(602); // paused after two seconds: too short
    advanceSeconds(300);
    logger->addReportingStopEvent(602); // a seek while paused, or the next load
    logger->addReportingStopEvent(900);
    EXPECT_EQ(reports(), json::array());
    EXPECT_TRUE(platform::UsageAnalytics::shared().customEvents().empty());
}

TEST_F(ReportingLoggerTest, secondStartReplacesTheFirst_andAStopWithoutStartDoesNothing) {
    logger->addReportingStopEvent(50);
    start(0, "first");
    start(100, "second");
    logger->addReportingStopEvent(110);
    auto records = reports();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["ping_uuid"], "second");
    EXPECT_EQ(records[0]["play_seconds"], 10);
}

TEST_F(ReportingLoggerTest, reportsWaitInStorageAcrossARestartWhenTheUploadNeverAnswers) {
    uploader->mode = ScriptedLogUploader::Mode::Hold;
    start(0);
    logger->addReportingStopEvent(30);
    start(30);
    logger->addReportingStopEvent(90);
    advance(BaseLogger::kSaveDelay); // the second report is saved with any others of its second
    EXPECT_EQ(storedOnDisk("ReportingLogger").size(), 2u);
    logger.reset();

    openPreferences();
    auto restarted = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    advanceSeconds(5);
    ASSERT_EQ(uploader->pushes.size(), 2u);
    ASSERT_EQ(uploader->pushes[1].records.size(), 2u);
    EXPECT_EQ(uploader->pushes[1].records[0]["play_seconds"], 30);
    EXPECT_EQ(uploader->pushes[1].records[1]["play_seconds"], 60);
}
