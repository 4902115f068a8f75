#include "client/ClientFixture.h"

#include "client/RestLogUploader.h"

#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"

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

} // namespace
} // namespace quoravel::test
