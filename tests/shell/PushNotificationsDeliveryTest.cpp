#include "shell/PushNotifications.h"
#include "shell/PushNotificationsReceiver.h"

#include "PushCarPlayFixture.h"

#include "platform/services/LocalPushBridge.h"
#include "support/PushPayloadTool.h"

#include <gtest/gtest.h>


namespace quoravel::test {
namespace {

using json = nlohmann::json;

// A payload handed in from outside by the local tool, over a bus of the
// test's own, travels the whole way: logged, handed to the page, opened,
// and its listen-later action reaches the service.
class PushNotificationsDeliveryTest : public PushCarPlayFixture {
protected:
    int runTool(const std::vector<std::string>& args) { return tool.run(loop(), args); }

    PushPayloadTool tool;
    const PrivateBus& bus = tool.bus();
};

TEST_F(PushNotificationsDeliveryTest, payloadFromTheLocalTool_isLoggedOpenedAndItsActionSent) {
    server.route("POST", "/u/night-set/listen-later/", jsonRoute(json::object()));
    logIn();
    shell::PushNotifications::Environment env = shell::PushNotifications::Environment::current();
    env.applicationIsActive = [] { return false; };
    auto push = std::make_shared<shell::PushNotifications>(restClient, env, appLogger);
    auto receiver = shell::PushNotificationsReceiver::install(push);
    std::vector<json> page;
    std::vector<std::string> links;
    receiver->setPayloadHandler([&](const json& payload) { page.push_back(payload); });
    receiver->setLinkHandler([&](const platform::Url& link) { links.push_back(link.path()); });

    auto bridge =
        platform::LocalPushBridge::create({.applicationId = "com.quoravel.player", .busAddress = bus.address()});
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return bridge->ownsBusName(); }));

    const json payload{{"key", "/u/night-set/"}, {"aps", {{"alert", "New set"}, {"category", "SETWAVE_CATEGORY"}}}};
    ASSERT_EQ(runTool({payload.dump()}), 0);
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return page.size() == 1; }));
    EXPECT_EQ(page[0], payload);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], "/u/night-set/");
    bool logged = false;
    for (const auto& record : records(*appLogger))
        logged = logged || (record["type"] == "push_notification" && record["app_state"] == "background" &&
                            record["key"] == "/u/night-set/");
    EXPECT_TRUE(logged);

    ASSERT_EQ(runTool({"--action", "LISTEN_LATER_ACTION", payload.dump()}), 0);
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return platform::RemoteNotifications::shared().actionCompletions() == 1; }));
    EXPECT_EQ(requestsTo("POST", "/u/night-set/listen-later/"), 1u);

    // Broken input from outside is refused by the bridge and reaches nobody.
    EXPECT_NE(runTool({"{not json"}), 0);
    loop().runOnce();
    EXPECT_EQ(page.size(), 1u);
}

} // namespace
} // namespace quoravel::test
