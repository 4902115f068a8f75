#include "ApplicationFixture.h"

#include "platform/media/RemoteControlCenter.h"
#include "platform/services/RemoteNotifications.h"
#include "shell/AppDelegate.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using json = nlohmann::json;

// The system's push callbacks and remote commands reach the application
// delegate, whose push operations are the ones a test's wiring replaces:
// what the program does with a push is what the delegate does.
class DelegateRoutingTest : public ApplicationFixture {
protected:
    void launchRecording() {
        auto made = configuration();
        made.pending.wirePushCallbacks = [this](platform::Container&, shell::AppDelegateServices& services) {
            services.handlePushNotification = [this](const json& payload) { handled.push_back(payload); };
            services.handlePushAction = [this](std::optional<std::string> identifier, const json& payload,
                                               std::function<void()> completion) {
                actions.push_back({identifier.value_or("(none)"), payload});
                completion();
            };
        };
        application = std::make_unique<shell::ShellApplication>(std::move(made));
        application->container().required<bridge::ReactBridge>()->registerHandler(page);
        application->launch();
        driver = std::make_unique<ui::UiDriver>(application->window(), loop());
    }
    std::vector<json> pushesOnPage() const {
        std::vector<json> pushes;
        for (const auto& push : page->of("push"))
            if (push["name"] == "push_notification")
                pushes.push_back(push["data"]);
        return pushes;
    }

    std::vector<json> handled;
    std::vector<std::pair<std::string, json>> actions;
};

TEST_F(DelegateRoutingTest, deliveredPayloadAndAction_goThroughTheDelegatesPushOperations) {
    AppProperties::setCurrentAccessToken("t");
    launchRecording();
    ASSERT_TRUE(waitForView("root_page"));
    auto& notifications = platform::RemoteNotifications::shared();

    const json payload{{"key", "/u/night-set/"}, {"aps", {{"alert", "New set"}}}};
    notifications.deliver(payload);
    ASSERT_TRUE(waitUntil([&] { return !pushesOnPage().empty(); }));
    EXPECT_EQ(handled, std::vector<json>{payload}) << "the push service's side heard it first";
    EXPECT_EQ(pushesOnPage(), std::vector<json>{payload}) << "then the root page";

    const auto completions = notifications.actionCompletions();
    notifications.deliverAction("LISTEN_LATER_ACTION", payload);
    notifications.deliverAction(std::nullopt, payload);
    ASSERT_TRUE(waitUntil([&] { return notifications.actionCompletions() == completions + 2; }));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].first, "LISTEN_LATER_ACTION");
    EXPECT_EQ(actions[0].second, payload);
    EXPECT_EQ(actions[1].first, "(none)");
    EXPECT_EQ(pushesOnPage().size(), 1u) << "an action is not a delivery";
}

TEST_F(DelegateRoutingTest, remoteCommands_reachTheDelegate) {
    AppProperties::setCurrentAccessToken("t");
    launch();
    ASSERT_TRUE(waitForView("root_page"));
    // The now-playing bus and the media keys send into the centre; the
    // delegate hands on to the player.
    auto receiver = platform::RemoteControlCenter::shared().receiver().lock();
    EXPECT_EQ(std::dynamic_pointer_cast<shell::AppDelegate>(receiver), application->delegate());
}

} // namespace
} // namespace quoravel::test
