#include "road/RoadFixture.h"

#include "platform/net/Reachability.h"

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

// The listener's queue across an outage of the service: the program started
// while the real local service is down, then the service back on the same
// address, with its queue kept in its data folder as ever.
class QueueOutageRoadTest : public RoadFixture {
protected:
    void TearDown() override {
        platform::Reachability::raise(platform::NetworkStatus::ReachableViaWiFi);
        RoadFixture::TearDown();
    }

    // Signs in at the service and keeps the login where the program reads
    // it, so it starts on the root page; the listener's queue there is
    // Some Noise, then Third Wave, the current one.
    void signInWithAQueueAtTheService() {
        signInAtTheService();
        if (HasFatalFailure())
            return;
        keepQueueAtTheService({"12", "13"}, 1);
    }

    void stopService() {
        port = service->port();
        service->stop();
    }
    // The service again, on its address and over its data.
    void startServiceAgain() {
        service = std::make_unique<LocalServiceProcess>(
            LocalServiceProcess::Options{home / "service", home / "catalogue.json", std::chrono::seconds(180), port});
        ASSERT_TRUE(service->start()) << service->failure();
    }

    void quit() {
        driver.reset();
        application.reset();
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
    }

    // The window comes to the front, as the desktop host reports it: the
    // program reads the service's queue, and that read fails while the
    // service is down.
    void activateWhileTheServiceIsDown() {
        platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
        auto queue = player()->setwaveList();
        ASSERT_TRUE(waitUntil([&] { return !queue->readPending(); }, 30s));
        ASSERT_FALSE(queue->hasReadServiceQueue()) << "the service answered while it was down";
    }

    std::vector<std::string> localQueue() {
        std::vector<std::string> ids;
        for (const auto& entry : player()->setwaveList()->list)
            ids.push_back(entry->setwaveId);
        return ids;
    }

    int port = 0;
};

// Once the queue's read had failed at the start, nothing read it again for
// the rest of the run: the lists came back with Try again, the mini player
// stayed empty. Each sign that the service may answer again reads it. And
// once the queue came back so, the root page still said it couldn't reach
// the service, over the mini player showing the service's queue, until Try
// again was pressed: its lists come back with the queue.
TEST_F(QueueOutageRoadTest, startedDuringAnOutage_theQueueAndThePagesListsComeBackWhenTheServiceDoes) {
    signInWithAQueueAtTheService();
    if (HasFatalFailure())
        return;

    struct Sign {
        const char* name;
        const char* picture;
        std::function<void()> give;
    };
    const Sign signs[] = {
        {"the root page's Try again", "retry", [&] { ASSERT_TRUE(realTap("root_retry")); }},
        {"the network regained", "network",
         [] {
             platform::Reachability::raise(platform::NetworkStatus::NotReachable);
             platform::Reachability::raise(platform::NetworkStatus::ReachableViaWiFi);
         }},
        {"the window activated again", "active",
         [] {
             platform::ui::Application::shared().setState(platform::ui::ApplicationState::Inactive);
             platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
         }},
    };
    for (const auto& sign : signs) {
        SCOPED_TRACE(sign.name);
        stopService();
        if (HasFatalFailure())
            return;
        launch();
        ASSERT_TRUE(waitForView("root_retry")) << "the page says the service can't be reached: " << pageProblem();
        activateWhileTheServiceIsDown();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(currentKey(), std::nullopt);

        startServiceAgain();
        if (HasFatalFailure())
            return;
        sign.give();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/third-wave/"; }, 30s))
            << "the queue came back from the service";
        EXPECT_EQ(localQueue(), (std::vector<std::string>{"12", "13"}));
        ASSERT_TRUE(waitUntil([&] { return miniPlayerShows("Third Wave"); }, 30s))
            << "the mini player shows the current entry";
        EXPECT_NE(player()->audioPlayer()->state(), AudioState::Empty) << "the entry is loaded, ready to play";
        ASSERT_TRUE(waitForView("setwave_title_11")) << "the root page shows its lists: " << pageProblem();
        EXPECT_FALSE(application->window()->viewWithAccessibilityIdentifier("root_error")) << pageProblem();
        picture(std::string("outage-queue-back-") + sign.picture);
        quit();
    }
}

// A setwave played while the service's queue has never been read: sent
// alone, it would have replaced the listener's queue at the service. It
// waits for the read and goes after the service's current entry, where it
// plays on.
TEST_F(QueueOutageRoadTest, playedBeforeTheQueueWasEverRead_theServicesEntriesAreKept) {
    signInWithAQueueAtTheService();
    if (HasFatalFailure())
        return;
    launch();
    ASSERT_TRUE(waitForView("setwave_title_11")) << pageProblem();
    stopService();
    if (HasFatalFailure())
        return;
    activateWhileTheServiceIsDown();
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(realTap("setwave_title_11"));
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/first-tone/"; }, 30s));
    auto queue = player()->setwaveList();
    ASSERT_TRUE(waitUntil([&] { return !queue->readPending(); }, 30s));
    EXPECT_EQ(serviceQueue(), (std::vector<std::string>{"12", "13"}));

    startServiceAgain();
    if (HasFatalFailure())
        return;
    platform::ui::Application::shared().setState(platform::ui::ApplicationState::Inactive);
    platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
    ASSERT_TRUE(waitUntil([&] { return serviceQueue() == std::vector<std::string>{"12", "13", "11"}; }, 30s))
        << "the service holds its entries and the one played: " << testing::PrintToString(serviceQueue());
    EXPECT_EQ(serviceCurrentIndex(), 2);
    EXPECT_EQ(localQueue(), (std::vector<std::string>{"12", "13", "11"}));
    EXPECT_EQ(currentKey(), "/maker/first-tone/") << "what was played stays current";
}

} // namespace
} // namespace quoravel::test
