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

    // A request to the service as another of the listener's devices makes
    // it; the parsed reply, or null.
    json askService(const std::string& method, const std::string& path, const std::string& contentType,
                    const std::string& body, const std::optional<std::string>& token) {
        platform::HttpSessionConfiguration session;
        session.loopbackCertificateAuthorities = service->authority();
        platform::HttpSession http(session);
        platform::HttpRequest request(service->url(path));
        request.setMethod(method);
        request.setHeader("Content-Type", contentType);
        if (token)
            request.setHeader("X-QUORAVEL-ACCESSTOKEN", *token);
        request.setBody(body);
        std::optional<platform::HttpResult> result;
        http.send(std::move(request), [&](platform::HttpResult r) { result = std::move(r); });
        waitUntil([&] { return result.has_value(); }, 20s);
        if (!result || result->error || !result->response || result->response->statusCode() != 200)
            return nullptr;
        return json::parse(result->body, nullptr, false);
    }

    // Signs in at the service and keeps the login where the program reads
    // it, so it starts on the root page; the listener's queue there is
    // Some Noise, then Third Wave, the current one.
    void signInWithAQueueAtTheService() {
        auto answer = askService("POST", "/device/authenticate/", "application/x-www-form-urlencoded",
                                 "username=tester%40quoravel.test&password=right-password", std::nullopt);
        ASSERT_TRUE(answer.is_object() && answer["access_token"].is_string()) << answer.dump();
        AppProperties::setCurrentAccessToken(answer["access_token"].get<std::string>());
        auto stamp = askService("POST", "/player/queue/update/", "application/json",
                                json{{"setwaves", json::array({json::array({"12", json::object()}), json::array({"13", json::object()})})},
                                     {"current_index", 1}}
                                    .dump(),
                                AppProperties::currentAccessToken());
        ASSERT_TRUE(stamp.is_object()) << "the service keeps the queue";
        ASSERT_EQ(serviceQueue(), (std::vector<std::string>{"12", "13"}));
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

    int serviceCurrentIndex() {
        std::ifstream in(home / "service" / "queue.json");
        auto queue = json::parse(in, nullptr, false);
        return queue.is_object() && queue["current_index"].is_number_integer() ? queue["current_index"].get<int>() : -1;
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
