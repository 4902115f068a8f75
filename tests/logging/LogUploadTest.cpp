#include "client/ClientFixture.h"

#include "client/RestLogUploader.h"

#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"

#include <algorithm>
#include <atomic>

namespace quoravel::test {
namespace {

using nlohmann::json;

// The event log's upload through the real REST client to a loopback HTTPS
// service, with the records kept in a real preferences file.
class LogUploadTest : public ServiceFixture {
protected:
    LogUploadTest() { open(); }

    void open() {
        preferences = std::make_shared<platform::Preferences>(home / "events.plist");
        client = std::make_shared<RestClient>();
        logger = std::make_shared<AppLogger>(30, std::make_shared<PreferencesPersister>(preferences),
                                             std::make_shared<RestLogUploader>(client));
    }

    // What a new process would find in storage.
    json stored() {
        platform::Preferences reader(home / "events.plist");
        return reader.object("AppLogger").value_or(json::array());
    }

    std::vector<RecordedRequest> uploads() const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.path == "/device/log/")
                out.push_back(r);
        return out;
    }

    static std::vector<std::string> states(const json& records) {
        std::vector<std::string> out;
        for (const auto& r : records)
            out.push_back(r.value("state", ""));
        return out;
    }

    std::shared_ptr<platform::Preferences> preferences;
    std::shared_ptr<RestClient> client;
    std::shared_ptr<AppLogger> logger;
};

TEST_F(LogUploadTest, batch_isPostedAsJsonArrayWithTheDefaultHeaders) {
    server.route("POST", "/device/log/", LoopbackRoute{.status = 200, .body = ""});
    // The first record of a fresh log goes at once, the second with the flush.
    logger->addAppStateChangeEvent("application_did_become_active");
    ASSERT_TRUE(waitUntil([&] { return logger->uploadsInFlight() == 0 && uploads().size() == 1; }));
    logger->addAppStateChangeEvent("application_will_resign_active");
    logger->flush();
    ASSERT_TRUE(waitUntil([&] { return logger->uploadsInFlight() == 0 && uploads().size() == 2; }));
    auto sent = uploads().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(states(json::parse(uploads().front().body)), (std::vector<std::string>{"application_did_become_active"}));
    auto body = json::parse(sent.body);
    EXPECT_EQ(states(body), (std::vector<std::string>{"application_will_resign_active"}));
    EXPECT_EQ(body[0]["type"], "app_state_change");
    EXPECT_TRUE(body[0]["timestamp"].is_number_integer());
    EXPECT_EQ(sent.header("X-QUORAVEL-DEVICE-ID"), AppProperties::deviceUUID());
    EXPECT_EQ(sent.header("X-QUORAVEL-PLATFORM"), "iphone");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(stored(), json::array()) << "accepted records leave storage";
}

TEST_F(LogUploadTest, failedUpload_keepsEveryRecordAndTheNextFlushSendsThemInOrder) {
    struct Case {
        const char* name;
        std::optional<LoopbackRoute> route;  // none: the connection is refused
    };
    const Case cases[] = {
        {"refused", std::nullopt},
        {"500", LoopbackRoute{.status = 500, .body = "<html/>", .contentType = "text/html"}},
        {"reset", LoopbackRoute{.status = 200, .body = std::string(500, 'x'), .contentType = "application/json",
                                .fault = LoopbackRoute::Fault::ResetMidBody, .faultAfter = 5}},
    };
    int n = 0;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.route) {
            pointHostsAt(host());
            server.route("POST", "/device/log/", *c.route);
        } else {
            pointHostsAt("localhost:1");
        }
        auto before = uploads().size();
        for (int i = 0; i < 2; ++i) {
            expected.push_back("s" + std::to_string(n++));
            logger->addAppStateChangeEvent(expected.back());
        }
        logger->flush();
        ASSERT_TRUE(waitUntil([&] { return logger->uploadsInFlight() == 0; }));
        if (c.route) {
            EXPECT_GE(uploads().size(), before + 1);
        }
        EXPECT_EQ(states(stored()), expected) << "nothing is lost";
    }
    pointHostsAt(host());
    server.route("POST", "/device/log/", LoopbackRoute{.status = 200, .body = "{}", .contentType = "application/json"});
    logger->flush();
    ASSERT_TRUE(waitUntil([&] { return logger->uploadsInFlight() == 0; }));
    EXPECT_EQ(states(json::parse(uploads().back().body)), expected);
    EXPECT_EQ(stored(), json::array());
}

// Records added while a batch was out follow it when the service refused
// it: stored and sent again in the order they happened.
TEST_F(LogUploadTest, refusedBatch_recordsAddedWhileItWasOutFollowIt_andTheServiceGetsThemInOrder) {
    server.route("POST", "/device/log/", LoopbackRoute{.status = 500, .body = "<html/>", .contentType = "text/html"});
    logger->addAppStateChangeEvent("s0"); // the first record goes at once
    ASSERT_EQ(logger->uploadsInFlight(), 1u);
    // Its answer reaches the logger on a later turn of the loop.
    logger->addAppStateChangeEvent("s1");
    logger->addAppStateChangeEvent("s2");
    ASSERT_TRUE(waitUntil([&] { return logger->uploadsInFlight() == 0; }));
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(states(stored()), (std::vector<std::string>{"s0", "s1", "s2"}));

    server.route("POST", "/device/log/", LoopbackRoute{.status = 200, .body = "{}", .contentType = "application/json"});
    logger->flush();
    ASSERT_TRUE(waitUntil([&] { return logger->uploadsInFlight() == 0; }));
    EXPECT_EQ(states(json::parse(uploads().back().body)), (std::vector<std::string>{"s0", "s1", "s2"}));
    EXPECT_EQ(stored(), json::array());
}

TEST_F(LogUploadTest, restartMidUpload_resendsTheBatch) {
    server.route("POST", "/device/log/", LoopbackRoute{.status = 200, .fault = LoopbackRoute::Fault::NeverAnswer});
    logger->addAppStateChangeEvent("first");
    logger->addAppStateChangeEvent("second");
    logger->flush();
    ASSERT_TRUE(waitUntil([&] { return uploads().size() == 2; }));
    // The process dies with the upload in flight.
    logger.reset();
    client.reset();
    preferences.reset();
    server.route("POST", "/device/log/", LoopbackRoute{.status = 200, .body = ""});
    open();
    logger->flush();
    ASSERT_TRUE(waitUntil([&] { return uploads().size() == 3 && logger->uploadsInFlight() == 0; }));
    EXPECT_EQ(states(json::parse(uploads().back().body)), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(stored(), json::array());
}

// The local service refuses a body over 4 MiB with 413; here the loopback
// service does the same, below `limit`, and accepts the rest.
LoopbackRoute refusingOver(std::size_t limit, const RecordedRequest& request) {
    if (request.body.size() > limit)
        return LoopbackRoute{.status = 413, .body = R"({"error": "too large"})", .contentType = "application/json"};
    return LoopbackRoute{.status = 200, .body = "{}", .contentType = "application/json"};
}

std::vector<int> numbersIn(const std::vector<RecordedRequest>& uploads) {
    std::vector<int> out;
    for (const auto& upload : uploads)
        if (auto body = json::parse(upload.body, nullptr, false); body.is_array())
            for (const auto& record : body)
                if (record.contains("n"))
                    out.push_back(record["n"]);
    return out;
}

TEST_F(LogUploadTest, listLargerThanTheServiceTakes_goesUpInBatchesItAccepts) {
    constexpr std::size_t serviceLimit = 4 * 1024 * 1024;
    server.route("POST", "/device/log/",
                 [](const RecordedRequest& request) { return refusingOver(serviceLimit, request); });
    // Pages logging 900 KB a record: the first goes at once, the others wait
    // for the flush, 7 MB together.
    for (int n = 0; n < 9; ++n)
        logger->addEvent("log", {{"n", n}, {"text", std::string(900'000, 'p')}});
    logger->flush();
    ASSERT_TRUE(waitUntil([&] { return logger->uploadsInFlight() == 0; }, std::chrono::seconds(60)));
    ASSERT_GE(uploads().size(), 5u);
    for (const auto& upload : uploads())
        EXPECT_LE(upload.body.size(), BaseLogger::kMaximumBatchBytes);
    EXPECT_EQ(numbersIn(uploads()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << "each once, in order";
    EXPECT_EQ(logger->pendingRecordCount(), 0u);
    EXPECT_EQ(stored().size(), 0u) << "accepted records leave storage";
}

TEST_F(LogUploadTest, serviceTakingLessThanABatch_getsSmallerOnes_andARecordItNeverTakesBlocksNothing) {
    constexpr std::size_t stricterLimit = 1024 * 1024;
    server.route("POST", "/device/log/",
                 [](const RecordedRequest& request) { return refusingOver(stricterLimit, request); });
    auto flushAndWait = [&] {
        logger->flush();
        return waitUntil([&] { return logger->uploadsInFlight() == 0; }, std::chrono::seconds(60));
    };
    logger->addEvent("log", {{"n", 0}}); // goes at once, alone
    logger->addEvent("log", {{"n", 1}, {"text", std::string(700'000, 'p')}});
    logger->addEvent("log", {{"n", 2}, {"text", std::string(700'000, 'p')}});
    logger->addEvent("log", {{"n", 3}, {"text", std::string(1'500'000, 'p')}});
    logger->addEvent("log", {{"n", 4}});
    // Two batches refused whole, then one record a batch; the record that no
    // batch can carry is dropped, and the next flush says so.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(flushAndWait());
    EXPECT_EQ(numbersIn(uploads()).size(), 9u) << "0; 1-2 and 3-4 refused; then 1, 2, 3 and 4 alone";
    std::vector<int> accepted;
    json counts = json::array();
    for (const auto& upload : uploads()) {
        if (upload.body.size() > stricterLimit)
            continue;
        for (const auto& record : json::parse(upload.body)) {
            if (record.contains("n"))
                accepted.push_back(record["n"]);
            if (record.value("type", "") == "dropped_records")
                counts.push_back(record["count"]);
        }
    }
    // Uploads run side by side: the service may hear them in any order.
    std::sort(accepted.begin(), accepted.end());
    EXPECT_EQ(accepted, (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(counts, json::array({1}));
    EXPECT_EQ(logger->pendingRecordCount(), 0u);
    EXPECT_EQ(stored().size(), 0u) << "accepted records leave storage";
}

// A service that refused a batch for its size once (a proxy briefly
// stricter) gets full-size batches again once it has accepted smaller ones.
TEST_F(LogUploadTest, serviceRefusingABatchForItsSizeOnce_getsFullSizeBatchesAgainOnceItAccepts) {
    auto refusals = std::make_shared<std::atomic<int>>(0);
    server.route("POST", "/device/log/", [refusals](const RecordedRequest& request) {
        if (request.body.size() > 1024 * 1024 && refusals->fetch_add(1) == 0)
            return LoopbackRoute{.status = 413, .body = R"({"error": "too large"})", .contentType = "application/json"};
        return LoopbackRoute{.status = 200, .body = "{}", .contentType = "application/json"};
    });
    auto flushAndWait = [&] {
        logger->flush();
        return waitUntil([&] { return logger->uploadsInFlight() == 0; }, std::chrono::seconds(60));
    };
    logger->addEvent("log", {{"n", 0}}); // goes at once, alone
    ASSERT_TRUE(waitUntil([&] { return logger->uploadsInFlight() == 0; }));
    for (int n = 1; n <= 3; ++n)
        logger->addEvent("log", {{"n", n}, {"text", std::string(600'000, 'p')}});
    ASSERT_TRUE(flushAndWait()); // 1.8 MB refused
    ASSERT_LT(logger->batchBytesLimit(), BaseLogger::kMaximumBatchBytes);
    ASSERT_TRUE(flushAndWait()); // smaller batches, accepted
    EXPECT_EQ(logger->batchBytesLimit(), BaseLogger::kMaximumBatchBytes);

    const auto before = uploads().size();
    for (int n = 4; n <= 6; ++n)
        logger->addEvent("log", {{"n", n}, {"text", std::string(600'000, 'p')}});
    ASSERT_TRUE(flushAndWait());
    ASSERT_EQ(uploads().size(), before + 1) << "one batch again";
    EXPECT_EQ(numbersIn({uploads().back()}), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(logger->pendingRecordCount(), 0u);
    EXPECT_EQ(stored().size(), 0u);
}

} // namespace
} // namespace quoravel::test
