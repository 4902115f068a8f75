/*
 * Sends push payloads through a command-line tool over a private bus and checks what comes out at
 * the notifications delegate. The fixture resets the shared RemoteNotifications before and after
 * each test and installs a delegate that records what it hears. Each test waits until the bridge
 * owns its bus name before it runs the tool, then compares the tool's exit status with the
 * recorded payloads and actions.
 */
#include "platform/services/LocalPushBridge.h"
#include "platform/services/RemoteNotifications.h"
#include "support/PushPayloadTool.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace quoravel::test {
namespace {

using namespace platform;
using json = nlohmann::json;

struct Heard : RemoteNotificationsDelegate {
    void didRegisterUserNotificationSettings(const NotificationSettings&) override {}
    void didRegisterForRemoteNotifications(const std::string&) override {}
    void didFailToRegisterForRemoteNotifications(const Error&) override {}
    void didReceiveRemoteNotification(const json& payload) override { payloads.push_back(payload); }
    void handleAction(const std::optional<std::string>& identifier, const json& payload,
                      std::function<void()> completion) override {
        actions.emplace_back(identifier.value_or("<none>"), payload);
        completion();
    }
    std::vector<json> payloads;
    std::vector<std::pair<std::string, json>> actions;
};

class LocalPushBridgeTest : public RealRunLoopFixture {
protected:
    LocalPushBridgeTest() {
        RemoteNotifications::shared().reset();
        RemoteNotifications::shared().setDelegate(heard);
    }
    ~LocalPushBridgeTest() override { RemoteNotifications::shared().reset(); }

    // Runs the local tool against the private bus; its exit status.
    int runTool(const std::vector<std::string>& args) { return tool.run(loop(), args); }

    TempDirectory home;
    PushPayloadTool tool;
    // Refers to the tool's own bus, so `tool` must stay declared above it: members are initialised
    // in declaration order.
    const PrivateBus& bus = tool.bus();
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

TEST_F(LocalPushBridgeTest, toolDeliversPayloadsAndActions_toTheNotificationsDelegate) {
    auto bridge = LocalPushBridge::create({.applicationId = "com.quoravel.player", .busAddress = bus.address()});
    ASSERT_TRUE(bridge->isPublished());
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return bridge->ownsBusName(); }));
    EXPECT_EQ(bridge->busName(), "com.quoravel.player.LocalPush");

    // The key holds a space, an apostrophe and one backslash, so it arrives equal only if no step
    // on the way splits or unescapes it.
    const json payload{{"key", "/u/it's \\ a show/"}, {"aps", {{"alert", "New"}}}};
    EXPECT_EQ(runTool({payload.dump()}), 0);
    EXPECT_EQ(runTool({"--action", "LISTEN_LATER_ACTION", payload.dump()}), 0);
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return heard->payloads.size() == 1 && heard->actions.size() == 1; }));
    EXPECT_EQ(heard->payloads[0], payload);
    EXPECT_EQ(heard->actions[0].first, "LISTEN_LATER_ACTION");
    EXPECT_EQ(heard->actions[0].second, payload);
    EXPECT_EQ(RemoteNotifications::shared().actionCompletions(), 1);
}

TEST_F(LocalPushBridgeTest, payloadThatIsNotAJsonObject_isRefused_andNothingArrives) {
    auto bridge = LocalPushBridge::create({.applicationId = "com.quoravel.player", .busAddress = bus.address()});
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return bridge->ownsBusName(); }));
    // The fourth text parses as an empty object, so its 71,682 bytes set it apart, not its syntax.
    // The fifth is about 20,000 bytes, well below that, so its depth is what is tested.
    const std::vector<std::string> bad{"not json", "[1, 2]", "\"text\"", std::string(70 * 1024, ' ') + "{}",
                                       // An object, but nested 10,000 deep.
                                       "{\"aps\":" + std::string(10000, '[') + std::string(10000, ']') + "}"};
    for (const auto& payload : bad)
        EXPECT_NE(runTool({payload}), 0) << payload.substr(0, 20);
    // One more turn of the loop lets a delivery that is already queued arrive before the check.
    loop().runOnce();
    EXPECT_TRUE(heard->payloads.empty());
}

} // namespace
} // namespace quoravel::test
