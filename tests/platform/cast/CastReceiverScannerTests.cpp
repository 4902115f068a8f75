#include "platform/foundation/Preferences.h"
#include "platform/services/cast/CastConfiguration.h"
#include "platform/services/cast/CastMdnsBrowser.h"
#include "platform/services/cast/CastReceiverScanner.h"
#include "platform/services/cast/CastTrustStore.h"
#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/cast/FakeCastReceiver.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform {
namespace {

using test::FakeCastReceiver;

constexpr const char* kScannerApp = "A1B2C3D4";

class RecordingListener : public CastReceiverScannerListener {
public:
    std::vector<std::string> events;
    void receiverDidComeOnline(const CastReceiver& r) override { events.push_back("online:" + r.deviceId); }
    void receiverDidGoOffline(const CastReceiver& r) override { events.push_back("offline:" + r.deviceId); }
    void receiverDidChange(const CastReceiver& r) override {
        events.push_back("changed:" + r.deviceId + ":" + r.friendlyName);
    }
};

bool asked(const FakeCastReceiver& fake) {
    for (auto& e : fake.received("urn:x-cast:com.google.cast.receiver"))
        if (e.payload.find("GET_APP_AVAILABILITY") != std::string::npos)
            return true;
    return false;
}

class CastReceiverScannerTest : public test::RunLoopFixture {
protected:
    test::TempDirectory temp;
    Preferences preferences{temp / "preferences.plist"};
    FakeCastReceiver able{{kScannerApp}};
    FakeCastReceiver unable{{"OTHERAPP"}};
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();

    std::shared_ptr<CastReceiverScanner> makeScanner(std::vector<CastReceiver> receivers) {
        CastScannerOptions options;
        options.staticReceivers = std::move(receivers);
        options.browsing = CastNetworkBrowsing::Off;
        options.preferences = &preferences;
        auto scanner = CastReceiverScanner::make({kScannerApp}, options);
        scanner->addListener(listener);
        return scanner;
    }
};

TEST_F(CastReceiverScannerTest, configuredReceivers_onlyThoseAbleToRunTheApplicationComeOnline) {
    CastReceiver unreachable = able.receiver("unreachable");
    unreachable.port = static_cast<std::uint16_t>(test::closedLoopbackPort());
    auto scanner = makeScanner({unable.receiver("unable"), able.receiver("able"), unreachable});
    scanner->startScan();
    ASSERT_TRUE(waitUntil([&] { return !listener->events.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return asked(unable) && unable.openConnections() == 0; }));
    drain();
    EXPECT_EQ(listener->events, std::vector<std::string>{"online:able"});
    ASSERT_EQ(scanner->onlineReceivers().size(), 1u);
    EXPECT_EQ(scanner->onlineReceivers()[0].deviceId, "able");
    // The question is all a probe sends: nothing is launched, nothing pinned.
    for (auto& e : able.received())
        EXPECT_TRUE(e.payload.find("LAUNCH") == std::string::npos);
    EXPECT_FALSE(CastTrustStore(preferences).pin("able").has_value());

    // Asked again later; a receiver that gained the application comes online.
    unable.setAvailable(kScannerApp, true);
    advance(std::chrono::seconds(60));
    ASSERT_TRUE(waitUntil([&] { return listener->events.size() == 2; }));
    EXPECT_EQ(listener->events[1], "online:unable");
}

TEST_F(CastReceiverScannerTest, announcements_changeAndLossReported) {
    auto scanner = makeScanner({});
    scanner->startScan();
    scanner->candidateFound(able.receiver("able"));
    ASSERT_TRUE(waitUntil([&] { return !listener->events.empty(); }));
    auto renamed = able.receiver("able");
    renamed.friendlyName = "Kitchen";
    scanner->candidateFound(renamed);
    scanner->candidateFound(renamed); // same details: nothing
    scanner->candidateLost("able");
    scanner->candidateLost("never-seen");
    EXPECT_EQ(listener->events,
              (std::vector<std::string>{"online:able", "changed:able:Kitchen", "offline:able"}));
    EXPECT_TRUE(scanner->onlineReceivers().empty());
}

TEST_F(CastReceiverScannerTest, receiverWithChangedCertificate_notReportedAndNotAsked) {
    CastTrustStore(preferences).verifyOrPin("able", "some other certificate");
    auto scanner = makeScanner({able.receiver("able")});
    scanner->startScan();
    ASSERT_TRUE(waitUntil([&] { return able.connectionsAccepted() == 1 && able.openConnections() == 0; }));
    drain();
    EXPECT_TRUE(listener->events.empty());
    EXPECT_TRUE(able.received().empty());
}

TEST_F(CastReceiverScannerTest, browsingWithoutDaemon_configuredReceiversStillReported) {
    CastScannerOptions options;
    options.staticReceivers = {able.receiver("able")};
    options.browsing = CastNetworkBrowsing::On;
    options.preferences = &preferences;
    auto scanner = CastReceiverScanner::make({kScannerApp}, options);
    scanner->addListener(listener);
    scanner->startScan();
    ASSERT_TRUE(waitUntil([&] { return !listener->events.empty(); }));
    EXPECT_EQ(listener->events, std::vector<std::string>{"online:able"});
    scanner.reset();
}

TEST_F(CastReceiverScannerTest, stopScan_nothingMoreReported) {
    auto scanner = makeScanner({able.receiver("able")});
    scanner->startScan();
    scanner->stopScan();
    advance(std::chrono::seconds(120));
    drain();
    EXPECT_TRUE(listener->events.empty());
}

TEST(CastConfigurationTest, bundledConfiguration_parses) {
    auto configuration = CastConfiguration::load();
    ASSERT_TRUE(configuration) << configuration.error().text();
    EXPECT_FALSE(configuration->applicationId.empty());
    EXPECT_TRUE(configuration->customNamespace.starts_with("urn:x-cast:"));
}

TEST(CastConfigurationTest, staticReceiversAndRoot_readWithDefaults) {
    nlohmann::json plist = {{"Cast Receiver Application ID", "ABCD1234"},
                            {"Cast Namespace", "urn:x-cast:com.quoravel.cast"},
                            {"Cast Static Receivers",
                             {{{"Address", "192.0.2.7"}, {"Name", "Den"}, {"Capabilities", 5}},
                              {{"Address", "192.0.2.8"}, {"Port", 8010}, {"Device ID", "abc"}}}},
                            {"Cast Device Authentication Root", ""}};
    auto configuration = CastConfiguration::fromDictionary(plist);
    ASSERT_TRUE(configuration) << configuration.error().text();
    ASSERT_EQ(configuration->staticReceivers.size(), 2u);
    const auto& den = configuration->staticReceivers[0];
    EXPECT_EQ(den.deviceId, "static:192.0.2.7:8009");
    EXPECT_EQ(den.port, 8009);
    EXPECT_TRUE(den.hasVideoOutput());
    EXPECT_TRUE(den.hasCapability(CastCapability::AudioOut));
    EXPECT_EQ(configuration->staticReceivers[1].deviceId, "abc");
    EXPECT_EQ(configuration->staticReceivers[1].friendlyName, "192.0.2.8");
    EXPECT_FALSE(configuration->deviceAuthenticationRoot.has_value());
}

TEST(CastConfigurationTest, malformedValues_refusedNamingTheKey) {
    nlohmann::json good = {{"Cast Receiver Application ID", "ABCD1234"}, {"Cast Namespace", "urn:x-cast:com.q.c"}};
    struct Case {
        const char* key;
        nlohmann::json value;
    };
    std::vector<Case> cases = {
        {"Cast Receiver Application ID", "../x"},
        {"Cast Namespace", "urn:x-cast:com.google.cast.receiver"},
        {"Cast Static Receivers", {{{"Name", "no address"}}}},
        {"Cast Static Receivers", {{{"Address", "h"}, {"Port", 70000}}}},
        {"Cast Device Authentication Root", 5},
    };
    for (const auto& c : cases) {
        auto plist = good;
        plist[c.key] = c.value;
        auto configuration = CastConfiguration::fromDictionary(plist);
        ASSERT_FALSE(configuration) << c.key;
        EXPECT_NE(configuration.error().description.find(c.key), std::string::npos);
    }
}

TEST(CastMdnsBrowserTest, announcement_readsTxtRecord) {
    auto receiver = CastMdnsBrowser::receiverFromAnnouncement(
        "192.168.1.20", 8009, {"id=4f1d2c", "fn=Living Room", "md=Speaker Mini", "ca=4", "junk"});
    ASSERT_TRUE(receiver);
    EXPECT_EQ(receiver->deviceId, "4f1d2c");
    EXPECT_EQ(receiver->friendlyName, "Living Room");
    EXPECT_EQ(receiver->modelName, "Speaker Mini");
    EXPECT_FALSE(receiver->hasVideoOutput());
    EXPECT_TRUE(receiver->hasCapability(CastCapability::AudioOut));

    auto tv = CastMdnsBrowser::receiverFromAnnouncement("10.0.0.2", 8009, {"id=x", "ca=4101"});
    ASSERT_TRUE(tv);
    EXPECT_TRUE(tv->hasVideoOutput());
    EXPECT_EQ(tv->friendlyName, "10.0.0.2");
    auto bogus = CastMdnsBrowser::receiverFromAnnouncement("10.0.0.2", 8009, {"id=x", "ca=99999999999"});
    EXPECT_EQ(bogus->capabilities, 0u);
    EXPECT_FALSE(CastMdnsBrowser::receiverFromAnnouncement("10.0.0.2", 8009, {"fn=No id"}));
}

// Iterates GLib's default context, as the program's main thread will,
// until `done` holds or `seconds` pass.
void iterateGlib(double seconds, const std::function<bool()>& done) {
    auto deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (!done() && g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(10000);
    }
}

TEST(CastMdnsBrowserTest, daemon_browsesWhenOneAnswers) {
    std::vector<CastReceiver> found;
    CastMdnsBrowser browser({[&](const CastReceiver& r) { found.push_back(r); }, [](const std::string&) {}});
    iterateGlib(3, [&] { return browser.state() != CastMdnsBrowser::State::WaitingForDaemon; });
    if (browser.state() != CastMdnsBrowser::State::Browsing)
        GTEST_SKIP() << "no Avahi daemon answers here ("
                     << (browser.failure() ? browser.failure()->text() : std::string("still waiting for it")) << ")";
    // Whatever the network holds, each report must be well formed.
    iterateGlib(2, [] { return false; });
    for (const auto& r : found) {
        EXPECT_FALSE(r.deviceId.empty());
        EXPECT_NE(r.port, 0);
    }
    EXPECT_EQ(browser.state(), CastMdnsBrowser::State::Browsing);
}

// Without the daemon, discovery is simply empty: said once a run in one
// calm line, however many browsers start (every start of the program makes
// one), and never as an error.
TEST(CastMdnsBrowserTest, noDaemon_saidOnceCalmly) {
    ::testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<CastMdnsBrowser>> browsers;
    for (int i = 0; i < 3; ++i) {
        browsers.push_back(std::make_unique<CastMdnsBrowser>(
            CastMdnsBrowser::Callbacks{[](const CastReceiver&) {}, [](const std::string&) {}}));
        iterateGlib(1, [&] { return browsers.back()->state() != CastMdnsBrowser::State::WaitingForDaemon; });
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (browsers.back()->state() != CastMdnsBrowser::State::Failed)
        GTEST_SKIP() << "an Avahi daemon is here";
    for (const auto& browser : browsers) {
        EXPECT_EQ(browser->state(), CastMdnsBrowser::State::Failed);
        ASSERT_TRUE(browser->failure());
        EXPECT_EQ(browser->failure()->description, "Daemon not running");
    }
    std::size_t lines = 0;
    for (std::size_t at = said.find(CastMdnsBrowser::NoDaemonNotice); at != std::string::npos;
         at = said.find(CastMdnsBrowser::NoDaemonNotice, at + 1))
        ++lines;
    // This process may have said it before this test ran: then never again.
    EXPECT_LE(lines, 1u) << said;
    EXPECT_EQ(said.find("cannot"), std::string::npos) << said;
    EXPECT_EQ(said.find("rror"), std::string::npos) << said;
}

} // namespace
} // namespace quoravel::platform
