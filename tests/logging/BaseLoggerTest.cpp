#include "logging/AppLogger.h"
#include "logging/BaseLogger.h"
#include "logging/ReportingLogger.h"
#include "LoggerTestSupport.h"
#include "logging/Log.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quoravel;
using namespace quoravel::test;
using json = nlohmann::json;

namespace {

// The virtual clock's wall time at the start of every test.
constexpr long long kStartEpochSeconds = 1'800'000'000;

class BaseLoggerTest : public LoggerFixture {
protected:
    std::shared_ptr<AppLogger> makeAppLogger() {
        return std::make_shared<AppLogger>(30, persister, uploader);
    }
    json types(const json& records) {
        json out = json::array();
        for (const auto& record : records)
            out.push_back(record.value("type", ""));
        return out;
    }
    json logsOf(const BaseLogger& logger) {
        json copy;
        logger.requestLogs([&](const json& records) { copy = records; });
        return copy;
    }
};

} // namespace

// --- Flush timing, for both loggers and their intervals ---------------------

struct FlushCase {
    const char* name;
    int interval;
    const char* storageKey;
};

class FlushTimingTest : public BaseLoggerTest, public ::testing::WithParamInterface<FlushCase> {
protected:
    std::shared_ptr<BaseLogger> makeLogger() {
        const auto& c = GetParam();
        if (std::string(c.storageKey) == "AppLogger")
            return std::make_shared<AppLogger>(c.interval, persister, uploader);
        return std::make_shared<ReportingLogger>(c.interval, 3, persister, uploader);
    }
};

TEST_P(FlushTimingTest, firstAddUploadsAtOnce_laterAddWaitsForFirstTimerPastTheInterval) {
    const int interval = GetParam().interval;
    auto logger = makeLogger();
    logger->addEvent("first");
    ASSERT_EQ(uploader->pushes.size(), 1u);
    EXPECT_EQ(types(uploader->pushes[0].records), json::array({"first"}));
    uploader->answer(0, UploadOutcome::Accepted);

    advanceTo(1);
    logger->addEvent("second");
    EXPECT_EQ(uploader->pushes.size(), 1u) << "added within the interval: kept";
    // Saved with whatever else comes within its second.
    advanceTo(2);
    EXPECT_EQ(storedOnDisk(GetParam().storageKey).size(), 1u);

    // The first timer firing comes exactly one interval after the flush began:
    // not more than the interval, so still no flush.
    advanceTo(interval);
    EXPECT_EQ(uploader->pushes.size(), 1u);

    advanceTo(2 * interval);
    ASSERT_EQ(uploader->pushes.size(), 2u);
    EXPECT_EQ(types(uploader->pushes[1].records), json::array({"second"}));
}

TEST_P(FlushTimingTest, timerExactlyOneIntervalAfterAFlushWaits_anAddPastTheIntervalFlushes) {
    const int interval = GetParam().interval;
    auto logger = makeLogger();
    logger->addEvent("first");
    uploader->answer(0, UploadOutcome::Accepted);

    advanceTo(interval - 0.5);
    logger->addEvent("early");
    EXPECT_EQ(uploader->pushes.size(), 1u);
    advanceTo(interval + 0.5); // the timer at `interval` saw exactly one interval
    EXPECT_EQ(uploader->pushes.size(), 1u);
    logger->addEvent("late");
    ASSERT_EQ(uploader->pushes.size(), 2u);
    EXPECT_EQ(types(uploader->pushes[1].records), json::array({"early", "late"}));
}

TEST_P(FlushTimingTest, timerSendsNothingWhenThereIsNothingToSend) {
    auto logger = makeLogger();
    advanceSeconds(GetParam().interval * 10.0);
    EXPECT_TRUE(uploader->pushes.empty());
    EXPECT_FALSE(logger->lastSynced().has_value());
}

TEST_P(FlushTimingTest, recordsAreStoredUnderTheLoggersClassName) {
    auto logger = makeLogger();
    logger->addEvent("kept", {{"n", 1}});
    auto stored = storedOnDisk(GetParam().storageKey);
    ASSERT_TRUE(stored.is_array());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["n"], 1);
    EXPECT_EQ(logger->storageKey(), GetParam().storageKey);
}

INSTANTIATE_TEST_SUITE_P(Loggers, FlushTimingTest,
                         ::testing::Values(FlushCase{"AppLogger", 30, "AppLogger"},
                                           FlushCase{"ReportingLogger", 5, "ReportingLogger"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BaseLoggerTest, flushOfAnEmptyListUploadsAnEmptyArrayAndSetsLastSynced) {
    auto logger = makeAppLogger();
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 1u);
    EXPECT_EQ(uploader->pushes[0].records, json::array());
    EXPECT_TRUE(logger->lastSynced().has_value());
}

// --- Record contents --------------------------------------------------------

TEST_F(BaseLoggerTest, recordIsCallersDataWithTimestampAndTypeReplacingTheirs) {
    uploader->mode = ScriptedLogUploader::Mode::AcceptAtOnce;
    auto logger = makeAppLogger();
    advanceSeconds(12.7);
    logger->addEvent("log", {{"timestamp", "caller's"}, {"type", "caller's"}, {"page", "home"}});
    ASSERT_EQ(uploader->pushes.size(), 1u);
    EXPECT_EQ(uploader->pushes[0].records,
              json::array({{{"timestamp", kStartEpochSeconds + 12}, {"type", "log"}, {"page", "home"}}}));
}

TEST_F(BaseLoggerTest, experimentGoalAndErrorEventsCarryOnlyWhatIsGiven) {
    uploader->mode = ScriptedLogUploader::Mode::AcceptAtOnce;
    auto logger = makeAppLogger();
    logger->addExperimentGoal(Goal::loginScreen); // the first add flushes at once
    logger->addErrorEvent(std::nullopt, std::nullopt, std::nullopt);
    logger->addErrorEvent("/me/", "server", "Bad thing");
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 2u);
    EXPECT_EQ(withoutTimestamps(uploader->pushes[0].records),
              json::array({{{"goal", "login_screen"}, {"type", "experiments"}}}));
    EXPECT_EQ(withoutTimestamps(uploader->pushes[1].records),
              json::array({{{"type", "error"}},
                           {{"type", "error"}, {"url", "/me/"}, {"error_type", "server"},
                            {"error_message", "Bad thing"}}}));
}

TEST_F(BaseLoggerTest, valuesTheStorageCantHoldAreDroppedOrEncoded_andTheRecordSurvivesARestart) {
    json deep = "bottom";
    for (int i = 0; i < 520; ++i)
        deep = json::array({deep});
    const std::string nul("a\0b", 3);
    struct Case {
        const char* name;
        json page;
        json stored; // what a restarted logger finds, without "timestamp"
    } cases[] = {
        {"nulls are dropped",
         json::parse(R"({"a": null, "b": {"c": null, "d": 1}, "e": [1, null, {"f": null}], "g": "x"})"),
         json::parse(R"({"b": {"d": 1}, "e": [1, {}], "g": "x", "type": "log"})")},
        {"text with a NUL is kept as its JSON text", {{"t", nul}, {"ok", "y"}},
         {{"t", "\"a\\u0000b\""}, {"ok", "y"}, {"type", "log"}}},
        {"key with a NUL is kept as its JSON text", {{nul, 1}}, {{"\"a\\u0000b\"", 1}, {"type", "log"}}},
        {"integer above the signed range is kept as text", {{"n", 18446744073709551615ull}},
         {{"n", "18446744073709551615"}, {"type", "log"}}},
    };
    for (const auto& c : cases) {
        {
            auto logger = std::make_shared<AppLogger>(30, persister, nullptr);
            logger->addEvent("log", c.page.get<BaseLogger::Dictionary>());
            advance(BaseLogger::kSaveDelay);
        }
        openPreferences();
        auto restarted = std::make_shared<AppLogger>(30, persister, nullptr);
        EXPECT_EQ(withoutTimestamps(logsOf(*restarted)), json::array({c.stored})) << c.name;
        ASSERT_TRUE(preferences->set("AppLogger", json::array()));
    }

    // Too deep for the storage: the innermost part that still fits is kept as
    // it is and the level that doesn't becomes text, so the record is kept.
    {
        auto logger = std::make_shared<AppLogger>(30, persister, nullptr);
        logger->addEvent("log", {{"deep", deep}, {"ok", 1}});
        advance(BaseLogger::kSaveDelay);
    }
    openPreferences();
    auto restarted = std::make_shared<AppLogger>(30, persister, nullptr);
    auto logs = logsOf(*restarted);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["ok"], 1);
    EXPECT_NE(logs[0]["deep"].dump().find("bottom"), std::string::npos);
}

TEST_F(BaseLoggerTest, linksInRecords_loseTheirUserInfoInStorageAndUpload_alsoRecordsAnOlderBuildKept) {
    // A list kept by a build that stored records as they came.
    const json older = {{"type", "log"}, {"timestamp", 1}, {"next", "https://u:SECRET@h.example/x"}};
    ASSERT_TRUE(preferences->set("AppLogger", json::array({older})));
    openPreferences();
    auto logger = makeAppLogger();
    logger->addEvent("log", {{"url", "//SECRET@h.example"},
                             {"https://u:SECRET@k.example/", "key"},
                             {"nested", {{"list", {"https%3A%2F%2Fu%3ASECRET%40h.example", 7}}}},
                             {"mail", "someone@example.test"}});
    const json stored = storedOnDisk("AppLogger");
    EXPECT_EQ(stored.dump().find("SECRET"), std::string::npos) << stored.dump();
    ASSERT_EQ(uploader->pushes.size(), 1u);
    const json& sent = uploader->pushes[0].records;
    EXPECT_EQ(sent.dump().find("SECRET"), std::string::npos) << sent.dump();
    EXPECT_EQ(withoutTimestamps(sent),
              json::array({{{"type", "log"}, {"next", "https://h.example/x"}},
                           {{"type", "log"},
                            {"url", "//h.example"},
                            {"https://k.example/", "key"},
                            {"nested", {{"list", {"https://h.example", 7}}}},
                            {"mail", "someone@example.test"}}}));
}

// --- Persistence and uploads ------------------------------------------------

TEST_F(BaseLoggerTest, processEndingMidUpload_restartSendsTheBatchInFlightAndThePendingRecords) {
    auto logger = makeAppLogger();
    logger->addEvent("a"); // uploading, held
    advanceSeconds(1);
    logger->addEvent("b"); // pending
    ASSERT_EQ(uploader->pushes.size(), 1u);
    advance(BaseLogger::kSaveDelay);
    EXPECT_EQ(types(storedOnDisk("AppLogger")), json::array({"a", "b"}));

    // The process ends before the service answers.
    logger.reset();
    uploader->answer(0, UploadOutcome::Accepted); // a late answer reaches nobody

    openPreferences();
    auto secondUploader = std::make_shared<ScriptedLogUploader>();
    auto restarted = std::make_shared<AppLogger>(30, persister, secondUploader);
    EXPECT_EQ(types(logsOf(*restarted)), json::array({"a", "b"}));
    restarted->addEvent("c"); // the first add after a launch flushes
    ASSERT_EQ(secondUploader->pushes.size(), 1u);
    EXPECT_EQ(types(secondUploader->pushes[0].records), json::array({"a", "b", "c"}));
    EXPECT_EQ(types(storedOnDisk("AppLogger")), json::array({"a", "b", "c"}));
    secondUploader->answer(0, UploadOutcome::Accepted);
    EXPECT_EQ(storedOnDisk("AppLogger"), json::array());
}

TEST_F(BaseLoggerTest, batchInFlightStaysStoredWhileLaterAddsAreSaved) {
    auto logger = makeAppLogger();
    logger->addEvent("a");
    advanceSeconds(1);
    logger->addEvent("b");
    logger->addEvent("c");
    advance(BaseLogger::kSaveDelay);
    EXPECT_EQ(types(storedOnDisk("AppLogger")), json::array({"a", "b", "c"}));
    uploader->answer(0, UploadOutcome::Accepted);
    EXPECT_EQ(types(storedOnDisk("AppLogger")), json::array({"b", "c"}));
}

TEST_F(BaseLoggerTest, twoUploadsInFlight_eachRecordLeavesStorageOnlyWithItsOwnAcceptance) {
    auto logger = makeAppLogger();
    logger->addEvent("a");
    advanceSeconds(31);
    logger->addEvent("b");
    ASSERT_EQ(uploader->pushes.size(), 2u);
    EXPECT_EQ(logger->uploadsInFlight(), 2u);
    uploader->answer(1, UploadOutcome::Accepted);
    EXPECT_EQ(types(storedOnDisk("AppLogger")), json::array({"a"}));
    uploader->answer(0, UploadOutcome::Accepted);
    EXPECT_EQ(storedOnDisk("AppLogger"), json::array());
}

TEST_F(BaseLoggerTest, failedUploads_keepEveryRecordAndTheNextFlushSendsThemInOrder) {
    uploader->mode = ScriptedLogUploader::Mode::FailAtOnce;
    auto logger = makeAppLogger();
    logger->addEvent("a");
    advanceSeconds(1);
    logger->addEvent("b");
    logger->addEvent("c");
    advance(BaseLogger::kSaveDelay);
    EXPECT_EQ(types(storedOnDisk("AppLogger")), json::array({"a", "b", "c"}));

    advanceSeconds(58); // timer at 60 s: more than 30 s after the failed flush
    ASSERT_EQ(uploader->pushes.size(), 2u);
    EXPECT_EQ(types(uploader->pushes[1].records), json::array({"a", "b", "c"}));
    EXPECT_EQ(types(storedOnDisk("AppLogger")), json::array({"a", "b", "c"}));

    uploader->mode = ScriptedLogUploader::Mode::AcceptAtOnce;
    advanceSeconds(60);
    ASSERT_EQ(uploader->pushes.size(), 3u);
    EXPECT_EQ(uploader->pushes[2].records, uploader->pushes[1].records) << "same records, same stamps, same order";
    EXPECT_EQ(storedOnDisk("AppLogger"), json::array());
}

// A failed batch goes back to its place: the list, the stored list and the
// next upload hold every record in the order it was added, whatever was
// added or is still out meanwhile.
TEST_F(BaseLoggerTest, failedBatch_keepsItsPlaceAheadOfLaterRecords_inTheListStorageAndTheNextUpload) {
    struct Case {
        const char* name;
        bool secondBatchOut;  // a later batch is in flight when the first fails
    };
    for (const Case c : {Case{"one batch out", false}, Case{"a later batch still out", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(preferences->set("AppLogger", json::array()));
        auto sender = std::make_shared<ScriptedLogUploader>();
        auto logger = std::make_shared<AppLogger>(30, persister, sender);
        logger->addEvent("a"); // a batch of one, held
        advanceSeconds(31);
        logger->addEvent(c.secondBatchOut ? "b" : "n0"); // due: the second batch goes out
        if (!c.secondBatchOut)
            sender->answer(1, UploadOutcome::Accepted);
        logger->addEvent("n1");
        logger->addEvent("n2");
        sender->answer(0, UploadOutcome::Failed);
        EXPECT_EQ(types(logsOf(*logger)), json::array({"a", "n1", "n2"}));
        json all = c.secondBatchOut ? json::array({"a", "b", "n1", "n2"}) : json::array({"a", "n1", "n2"});
        EXPECT_EQ(types(storedOnDisk("AppLogger")), all) << "the batch still out keeps its place too";
        if (c.secondBatchOut) {
            sender->answer(1, UploadOutcome::Failed);
            EXPECT_EQ(types(logsOf(*logger)), all);
        }
        logger->flush();
        ASSERT_EQ(sender->pushes.size(), 3u);
        EXPECT_EQ(types(sender->pushes[2].records), all);
        sender->answer(2, UploadOutcome::Accepted);
        EXPECT_EQ(storedOnDisk("AppLogger"), json::array());
    }
}

TEST_F(BaseLoggerTest, withoutAnUploaderRecordsWaitStoredUntilOneIsSet) {
    auto logger = std::make_shared<AppLogger>(30, persister, nullptr);
    logger->addEvent("a");
    advanceSeconds(100);
    logger->addEvent("b");
    advance(BaseLogger::kSaveDelay);
    EXPECT_EQ(types(storedOnDisk("AppLogger")), json::array({"a", "b"}));

    logger->setLogUploader(uploader);
    advanceSeconds(30);
    ASSERT_EQ(uploader->pushes.size(), 1u);
    EXPECT_EQ(types(uploader->pushes[0].records), json::array({"a", "b"}));
}

// --- Saves, bounds and batches ---------------------------------------------

namespace {
// Counts the writes that reach the storage.
struct CountingPersister : DataPersister {
    explicit CountingPersister(std::shared_ptr<DataPersister> inner) : inner(std::move(inner)) {}
    std::optional<json> objectForKey(const std::string& key) const override { return inner->objectForKey(key); }
    platform::Result<void> setObject(const std::optional<json>& value, const std::string& key) override {
        ++writes;
        return inner->setObject(value, key);
    }
    void removeObjectForKey(const std::string& key) override { inner->removeObjectForKey(key); }
    platform::Result<void> canHold(const json& value) const override { return inner->canHold(value); }
    std::optional<json> arrayForKey(const std::string& key) const override { return inner->arrayForKey(key); }

    std::shared_ptr<DataPersister> inner;
    int writes = 0;
};

// A record whose JSON text is about `bytes` long.
BaseLogger::Dictionary sized(int n, std::size_t bytes) { return {{"n", n}, {"text", std::string(bytes, 'x')}}; }
} // namespace

TEST_F(BaseLoggerTest, burstOfAdds_isWrittenOnceWithinTheSaveDelay_andAFlushWritesWhatIsUnsavedAtOnce) {
    auto counting = std::make_shared<CountingPersister>(persister);
    auto logger = std::make_shared<AppLogger>(30, counting, uploader);
    logger->addEvent("first"); // flushed at once, and written with its batch
    EXPECT_EQ(counting->writes, 1);
    for (int i = 0; i < 1000; ++i)
        logger->addEvent("burst", {{"n", i}});
    EXPECT_EQ(counting->writes, 1) << "no write per record";
    EXPECT_TRUE(logger->hasUnsavedRecords());
    advance(BaseLogger::kSaveDelay);
    EXPECT_EQ(counting->writes, 2) << "one write for the whole burst";
    EXPECT_EQ(storedOnDisk("AppLogger").size(), 1001u);

    logger->addEvent("last");
    EXPECT_EQ(counting->writes, 2);
    logger->flush();
    EXPECT_EQ(counting->writes, 3) << "the batch going up is on disk before it leaves";
    auto stored = storedOnDisk("AppLogger");
    ASSERT_EQ(stored.size(), 1002u);
    EXPECT_EQ(stored.back()["type"], "last");
    advance(BaseLogger::kSaveDelay * 5);
    EXPECT_EQ(counting->writes, 3) << "nothing left to write";
}

TEST_F(BaseLoggerTest, pastItsBounds_theListDropsTheFirstInLine_andTheNextFlushSendsTheirCount) {
    struct Case {
        const char* name;
        std::vector<BaseLogger::Dictionary> added;
        int firstKept;     // "n" of the first record kept
        std::size_t kept;  // how many are kept
        std::size_t dropped;
    };
    std::vector<BaseLogger::Dictionary> many, large, oversized;
    for (int i = 0; i < static_cast<int>(BaseLogger::kMaximumRecords) + 3; ++i)
        many.push_back({{"n", i}});
    for (int i = 0; i < 12; ++i)
        large.push_back(sized(i, 900'000));
    oversized = {{{"n", 0}}, sized(1, BaseLogger::kMaximumBatchBytes), {{"n", 2}}};
    const Case cases[] = {
        {"more records than the bound", many, 3, BaseLogger::kMaximumRecords, 3},
        // 9 of these fit in the byte bound, not 10.
        {"more bytes than the bound", large, 3, 9, 3},
        {"a record no batch can carry", oversized, 0, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(preferences->set("AppLogger", json::array()));
        platform::CrashReporter::shared().reset();
        auto sender = std::make_shared<ScriptedLogUploader>(ScriptedLogUploader::Mode::AcceptAtOnce);
        // Without an uploader everything waits in the list.
        auto logger = std::make_shared<AppLogger>(30, persister, nullptr);
        for (const auto& data : c.added)
            logger->addEvent("log", data);
        EXPECT_EQ(logger->pendingRecordCount(), c.kept);
        EXPECT_EQ(logsOf(*logger)[0]["n"], c.firstKept);
        advance(BaseLogger::kSaveDelay);
        EXPECT_EQ(storedOnDisk("AppLogger").size(), c.kept) << "the stored list is bounded too";

        logger->setLogUploader(sender);
        logger->flush();
        json sent = json::array();
        for (const auto& push : sender->pushes) {
            EXPECT_LE(push.records.dump().size(), BaseLogger::kMaximumBatchBytes);
            for (const auto& record : push.records)
                sent.push_back(record);
        }
        ASSERT_EQ(sent.size(), c.kept + 1);
        EXPECT_EQ(sent[0]["n"], c.firstKept);
        EXPECT_EQ(sent[c.kept - 1]["n"], c.added.back().at("n"));
        EXPECT_EQ(withoutTimestamps(json::array({sent.back()})),
                  json::array({{{"type", "dropped_records"}, {"count", c.dropped}}}));
        auto lines = platform::CrashReporter::shared().breadcrumbs();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            Log::warningLine("Event log AppLogger dropped " + std::to_string(c.dropped) +
                                             " records it had no room for")),
                  lines.end());
        EXPECT_EQ(storedOnDisk("AppLogger"), json::array());
        logger->flush();
        EXPECT_EQ(sender->pushes.back().records, json::array()) << "the count goes up once";
    }
}

TEST_F(BaseLoggerTest, restartOverAnUnboundedStoredList_keepsItsLatestRecords_andCountsTheRest) {
    json older = json::array();
    for (int i = 0; i < static_cast<int>(BaseLogger::kMaximumRecords) + 10; ++i)
        older.push_back({{"type", "log"}, {"n", i}, {"timestamp", 1}});
    ASSERT_TRUE(preferences->set("AppLogger", older));
    auto logger = std::make_shared<AppLogger>(30, persister, uploader);
    EXPECT_EQ(logger->pendingRecordCount(), BaseLogger::kMaximumRecords);
    EXPECT_EQ(logsOf(*logger)[0]["n"], 10);
    advance(BaseLogger::kSaveDelay);
    EXPECT_EQ(storedOnDisk("AppLogger").size(), BaseLogger::kMaximumRecords);
    logger->flush();
    ASSERT_FALSE(uploader->pushes.empty());
    EXPECT_EQ(uploader->pushes.back().records.back()["type"], "dropped_records");
    EXPECT_EQ(uploader->pushes.back().records.back()["count"], 10);
}

TEST_F(BaseLoggerTest, batchRefusedForItsSize_goesAgainInSmallerBatches_andARecordRefusedAloneIsDroppedAndCounted) {
    auto logger = std::make_shared<AppLogger>(30, persister, uploader);
    logger->addEvent("log", sized(0, 10));
    uploader->answer(0, UploadOutcome::Accepted);
    logger->addEvent("log", sized(1, 600'000));
    logger->addEvent("log", sized(2, 600'000));
    logger->addEvent("log", sized(3, 600'000));
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 2u) << "1.8 MB fit one batch";
    uploader->answer(1, UploadOutcome::TooLarge);
    EXPECT_LT(logger->batchBytesLimit(), BaseLogger::kMaximumBatchBytes);
    EXPECT_EQ(logger->pendingRecordCount(), 3u) << "kept for smaller batches";

    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 5u) << "one record a batch now";
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_EQ(uploader->pushes[i].records.size(), 1u);
    uploader->answer(2, UploadOutcome::Accepted);
    uploader->answer(3, UploadOutcome::TooLarge); // even alone: it can never go
    uploader->answer(4, UploadOutcome::Accepted);
    EXPECT_EQ(logger->pendingRecordCount(), 0u);
    EXPECT_EQ(storedOnDisk("AppLogger"), json::array());

    logger->addEvent("later");
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 6u);
    EXPECT_EQ(withoutTimestamps(uploader->pushes[5].records),
              json::array({{{"type", "later"}}, {{"type", "dropped_records"}, {"count", 1}}}));
}

// A batch that fails while the list has filled up meanwhile goes back to
// the front, and the bounds then drop the oldest records, the batch's own
// first, never the newest.
TEST_F(BaseLoggerTest, failedBatchOverTheBounds_theOldestRecordsAreDropped) {
    auto logger = std::make_shared<AppLogger>(30, persister, nullptr);
    for (int n = 0; n < 10; ++n)
        logger->addEvent("log", {{"n", n}});
    logger->setLogUploader(uploader);
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 1u);
    ASSERT_EQ(uploader->pushes[0].records.size(), 10u);
    const int last = static_cast<int>(BaseLogger::kMaximumRecords) + 4; // 5 past the bound with the batch
    for (int n = 10; n <= last; ++n)
        logger->addEvent("log", {{"n", n}});
    ASSERT_EQ(logger->pendingRecordCount(), BaseLogger::kMaximumRecords - 5);

    uploader->answer(0, UploadOutcome::Failed);
    auto logs = logsOf(*logger);
    ASSERT_EQ(logs.size(), BaseLogger::kMaximumRecords);
    EXPECT_EQ(logs.front()["n"], 5);
    EXPECT_EQ(logs[4]["n"], 9);
    EXPECT_EQ(logs.back()["n"], last);
    auto stored = storedOnDisk("AppLogger");
    ASSERT_EQ(stored.size(), BaseLogger::kMaximumRecords);
    EXPECT_EQ(stored.front()["n"], 5);
    EXPECT_EQ(stored.back()["n"], last);

    uploader->mode = ScriptedLogUploader::Mode::AcceptAtOnce;
    logger->flush();
    EXPECT_EQ(uploader->pushes.back().records.back()["type"], "dropped_records");
    EXPECT_EQ(uploader->pushes.back().records.back()["count"], 5);
}

// A refusal for size halves the batch limit; batches the service accepts
// then bring it back to the full size, and a record larger than the lowered
// limit (but within a full batch) is kept meanwhile, going out alone.
TEST_F(BaseLoggerTest, batchLimitLoweredByARefusal_risesAgainAsBatchesAreAccepted) {
    auto logger = std::make_shared<AppLogger>(30, persister, uploader);
    logger->addEvent("log", sized(0, 10));
    uploader->answer(0, UploadOutcome::Accepted);
    for (int n = 1; n <= 3; ++n)
        logger->addEvent("log", sized(n, 600'000));
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 2u);
    uploader->answer(1, UploadOutcome::TooLarge);
    const auto lowered = logger->batchBytesLimit();
    ASSERT_LT(lowered, 1'000'000u);

    logger->addEvent("log", sized(4, 1'200'000));
    EXPECT_EQ(logger->pendingRecordCount(), 4u) << "a record over the lowered limit is kept";
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 6u);
    EXPECT_EQ(uploader->pushes[5].records.size(), 1u);
    EXPECT_EQ(uploader->pushes[5].records[0]["n"], 4);
    uploader->answer(2, UploadOutcome::Accepted);
    EXPECT_EQ(logger->batchBytesLimit(), 2 * lowered);
    for (std::size_t i = 3; i < 6; ++i)
        uploader->answer(i, UploadOutcome::Accepted);
    EXPECT_EQ(logger->batchBytesLimit(), BaseLogger::kMaximumBatchBytes);

    for (int n = 5; n <= 7; ++n)
        logger->addEvent("log", sized(n, 600'000));
    logger->flush();
    ASSERT_EQ(uploader->pushes.size(), 7u);
    EXPECT_EQ(uploader->pushes[6].records.size(), 3u) << "1.8 MB fit one batch again";
}

// --- What is found in storage -----------------------------------------------

struct StoredCase {
    const char* name;
    const char* stored;
    const char* expectedLogs;
};

class StoredListTest : public BaseLoggerTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredListTest, loggerStartsFromAListOfDictionariesOnly_andKeepsOtherValuesUntilItsNextSave) {
    const json stored = json::parse(GetParam().stored);
    ASSERT_TRUE(preferences->set("AppLogger", stored));
    auto logger = std::make_shared<AppLogger>(30, persister, nullptr);
    EXPECT_EQ(logsOf(*logger), json::parse(GetParam().expectedLogs));
    EXPECT_EQ(storedOnDisk("AppLogger"), stored);

    logger->addEvent("new");
    advance(BaseLogger::kSaveDelay);
    auto expected = json::parse(GetParam().expectedLogs);
    auto now = storedOnDisk("AppLogger");
    ASSERT_EQ(now.size(), expected.size() + 1);
    EXPECT_EQ(now.back()["type"], "new");
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredListTest,
    ::testing::Values(StoredCase{"listOfDictionaries", R"([{"type": "a", "n": 1}, {"type": "b"}])",
                                 R"([{"type": "a", "n": 1}, {"type": "b"}])"},
                      StoredCase{"oneElementNotADictionary", R"([{"type": "a"}, 5])", "[]"},
                      StoredCase{"notAList", R"("text")", "[]"},
                      StoredCase{"aDictionary", R"({"type": "a"})", "[]"},
                      StoredCase{"emptyList", "[]", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Delegate and upload outcome --------------------------------------------

namespace {
struct RecordingDelegate : LoggerDelegate {
    std::vector<std::string> calls;
    void loggerDidUploadLogs(BaseLogger&) override { calls.push_back("uploaded"); }
    void loggerDidFailToUploadLogs(BaseLogger&) override { calls.push_back("failed"); }
};
} // namespace

TEST_F(BaseLoggerTest, delegateHearsEachFinishedUploadOnALaterTurn) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto logger = std::make_shared<BaseLogger>(30, persister, uploader, delegate);
    logger->addEvent("a");
    logger->flush();
    uploader->answer(0, UploadOutcome::Accepted);
    uploader->answer(1, UploadOutcome::Failed);
    EXPECT_TRUE(delegate->calls.empty());
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"uploaded", "failed"}));
    EXPECT_EQ(storedOnDisk("BaseLogger"), json::array());
}

TEST(LogUploaderOutcome, anyTwoHundredStatusIsAcceptance) {
    struct Case {
        long status;
        UploadOutcome expected;
    } cases[] = {{200, UploadOutcome::Accepted}, {201, UploadOutcome::Accepted}, {204, UploadOutcome::Accepted},
                 {299, UploadOutcome::Accepted}, {199, UploadOutcome::Failed},   {300, UploadOutcome::Failed},
                 {400, UploadOutcome::Failed},   {500, UploadOutcome::Failed},   {0, UploadOutcome::Failed}};
    for (const auto& c : cases)
        EXPECT_EQ(LogUploader::outcomeForStatus(c.status), c.expected) << "status " << c.status;
}

// The shared logger is made on whichever loop is main at its first use and
// outlives it: a later loop (the next test's, a restarted application's) must
// still be able to log through it.
TEST_F(BaseLoggerTest, loggerOutlivingTheLoopItWasMadeOn_logsOnTheNextMainLoop) {
    std::shared_ptr<AppLogger> logger;
    {
        auto clock = std::make_shared<platform::VirtualClock>(platform::WallTime(std::chrono::seconds(1'000)));
        platform::RunLoop first(clock);
        platform::MainRunLoopScope scope(first);
        logger = makeAppLogger();
        logger->addEvent("on_first_loop");
    }
    logger->addEvent("on_fixture_loop");
    advanceSeconds(31);
    logger->addEvent("after_the_interval");
    ASSERT_EQ(uploader->pushes.size(), 2u);
    EXPECT_EQ(types(uploader->pushes[1].records), json::array({"on_fixture_loop", "after_the_interval"}));
    EXPECT_EQ(uploader->pushes[1].records[0].value("timestamp", 0LL), kStartEpochSeconds);
}
