#include "ApplicationFixture.h"

#include "platform/services/LocalPushBridge.h"
#include "platform/services/RemoteNotifications.h"
#include "support/PushPayloadTool.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using json = nlohmann::json;

// The whole application with its local push bridge on a bus of the test's
// own, and the local tool handing it payloads as a developer does.
class ProgramPushTest : public ApplicationFixture {
protected:
    void launchWithBridge(bool bridgeOn) {
        auto made = configuration();
        if (bridgeOn)
            made.localPushBridge = platform::LocalPushBridge::Options{.applicationId = "com.quoravel.player",
                                                                      .busAddress = tool.bus().address()};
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
    std::size_t requestsTo(const std::string& method, const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            if (request.method == method && request.path == path)
                ++count;
        return count;
    }

    PushPayloadTool tool;
};

TEST_F(ProgramPushTest, localTool_deliversAPayloadToThePage_andTheListenLaterActionToTheService) {
    server.route("POST", "/u/night-set/listen-later/", jsonRoute(json::object()));
    AppProperties::setCurrentAccessToken("t");
    launchWithBridge(true);
    ASSERT_TRUE(waitForView("root_page"));
    ASSERT_TRUE(application->localPushBridge());
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return application->localPushBridge()->ownsBusName(); }));

    const json payload{{"key", "/u/night-set/"}, {"aps", {{"alert", "New set"}, {"category", "SETWAVE_CATEGORY"}}}};
    ASSERT_EQ(tool.run(loop(), {payload.dump()}), 0);
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return !pushesOnPage().empty(); }));
    EXPECT_EQ(pushesOnPage(), std::vector<json>{payload});

    const auto completions = platform::RemoteNotifications::shared().actionCompletions();
    ASSERT_EQ(tool.run(loop(), {"--action", "LISTEN_LATER_ACTION", payload.dump()}), 0);
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return requestsTo("POST", "/u/night-set/listen-later/") == 1; }));
    EXPECT_TRUE(waitWithGLib(loop(), [&] {
        return platform::RemoteNotifications::shared().actionCompletions() == completions + 1;
    }));

    // Broken input from outside is refused and reaches nobody.
    EXPECT_NE(tool.run(loop(), {"[1, 2]"}), 0);
    waitWithGLib(loop(), [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(pushesOnPage().size(), 1u);
}

TEST_F(ProgramPushTest, withoutTheSetting_thereIsNoBridge_andTheToolReachesNothing) {
    AppProperties::setCurrentAccessToken("t");
    launchWithBridge(false);
    ASSERT_TRUE(waitForView("root_page"));
    EXPECT_FALSE(application->localPushBridge());
    EXPECT_NE(tool.run(loop(), {json{{"key", "/u/night-set/"}}.dump()}), 0);
    waitWithGLib(loop(), [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(pushesOnPage().empty());
}

} // namespace
} // namespace quoravel::test
