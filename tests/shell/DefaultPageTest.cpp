#include "ApplicationFixture.h"
#include "support/QueryValue.h"

#include "bridge/ReactViewController.h"
#include "bridge/WebViewController.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/NavigationController.h"
#include "support/ScriptedWebViews.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace quoravel::test {
namespace {

using nlohmann::json;

// The shipped page bundle as the program shows it: the application started
// with a login, its root page run by the real script runtime against the
// loopback service, whose replies each test shapes.
class DefaultPageTest : public ApplicationFixture {
protected:
    DefaultPageTest() {
        AppProperties::setCurrentAccessToken("t");
        server.route("GET", "/carplay-app/",
                     jsonRoute(json::array({{{"container", true}, {"url", "carplay-app/all/"}, {"key", "/all/"},
                                             {"title", "Everything"}, {"subtitle", "All of it"}}})));
        server.route("GET", "/carplay-app/all/",
                     jsonRoute(json::array({{{"playable", true}, {"id", 11}, {"key", "/maker/first-tone/"},
                                             {"title", "First Tone"}, {"subtitle", "Tone Maker"},
                                             {"stream_info", {{"hls_url", "x"}}}}})));
    }

    void launchTheShippedBundle(std::optional<std::string> link = std::nullopt) {
        auto settings = configuration();
        settings.scriptRuntime.bundlePath.reset();
        settings.scriptRuntime.logSink = [logs = scriptLog](platform::ScriptLogLevel, const std::string& text) {
            std::lock_guard lock(logs->mutex);
            logs->text += text + "\n";
        };
        application = std::make_unique<shell::ShellApplication>(std::move(settings));
        application->launch(std::move(link));
        driver = std::make_unique<ui::UiDriver>(application->window(), loop());
    }
    void relaunch(std::optional<std::string> link = std::nullopt) {
        application.reset();
        platform::ui::Application::resetShared();
        launchTheShippedBundle(std::move(link));
    }

    bridge::ReactViewController* rootPage() const {
        return dynamic_cast<bridge::ReactViewController*>(application->rootContainer()->currentViewController().get());
    }
    // Once the launch screen has gone from over the page, a finger reaches it.
    bool pageUncovered() {
        return waitUntil([&] { return rootPage() && rootPage()->rootView() && !rootPage()->launchOverlay(); });
    }
    platform::ui::Rect frameOf(const std::string& identifier) {
        application->window()->layoutIfNeeded();
        auto view = application->window()->viewWithAccessibilityIdentifier(identifier);
        return view ? view->convertRectTo(view->bounds(), application->window().get()) : platform::ui::Rect();
    }
    std::string scriptLogText() {
        std::lock_guard lock(scriptLog->mutex);
        return scriptLog->text;
    }

    struct ScriptLog {
        std::mutex mutex;
        std::string text;
    };
    std::shared_ptr<ScriptLog> scriptLog = std::make_shared<ScriptLog>();

    std::string labelText(const std::string& identifier) {
        application->window()->layoutIfNeeded();
        auto label = std::dynamic_pointer_cast<platform::ui::Label>(
            application->window()->viewWithAccessibilityIdentifier(identifier));
        return label ? label->text() : "(none)";
    }
    bool showsError() {
        application->window()->layoutIfNeeded();
        return application->window()->viewWithAccessibilityIdentifier("script-error") != nullptr;
    }
};

TEST_F(DefaultPageTest, meReplies_oddNamesReadAsNone_thePageStillShowsItsLists) {
    struct Case {
        json me;
        std::string shownName;
    };
    const Case cases[] = {
        // A name that is not a string once left the page on "Loading..." for ever.
        {{{"name", {{"first", "Ann"}}}}, "your account"},
        {{{"name", 7}, {"username", "ann"}}, "7"},
        {{{"name", nullptr}, {"username", {"ann"}}}, "your account"},
        {json::array({"Ann"}), "your account"},
        {{{"name", "Ann Listener"}}, "Ann Listener"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.me.dump());
        application.reset();
        platform::ui::Application::resetShared();
        server.route("GET", "/me/", jsonRoute(c.me));
        launchTheShippedBundle();
        ASSERT_TRUE(waitForView("setwave_title_11")) << labelText("root_error");
        ASSERT_TRUE(waitUntil([&] {
            return server.lastRequest("/me/") && labelText("account_name") == c.shownName;
        })) << labelText("account_name");
        EXPECT_EQ(labelText("setwave_title_11"), "First Tone");
        EXPECT_FALSE(showsError());
    }
}

TEST_F(DefaultPageTest, listsThatAreNoList_showAnErrorWithARetry_whichLoadsThemOnceTheServiceAnswers) {
    auto broken = std::make_shared<std::atomic<bool>>(true);
    server.route("GET", "/carplay-app/", [broken](const RecordedRequest&) {
        return jsonRoute(*broken ? json{{"lists", {{"title", {{"nested", true}}}}}}
                                 : json::array({{{"container", true}, {"url", "carplay-app/all/"}, {"key", "/all/"},
                                                 {"title", "Everything"}}}));
    });
    server.route("GET", "/me/", jsonRoute({{"name", {{"first", "Ann"}}}}));
    launchTheShippedBundle();
    ASSERT_TRUE(waitForView("root_retry"));
    // In the listener's words; what was wrong goes to the log.
    EXPECT_EQ(labelText("root_error"), "Quoravel couldn't load your lists just now. Try again in a moment.");
    EXPECT_NE(scriptLogText().find("not a list"), std::string::npos) << scriptLogText();
    EXPECT_FALSE(showsError());

    *broken = false;
    auto* page = dynamic_cast<bridge::ReactViewController*>(application->rootContainer()->currentViewController().get());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->rootView()->tap(driver->centreOf(*driver->find("root_retry"))));
    ASSERT_TRUE(waitForView("setwave_title_11"));
    EXPECT_EQ(labelText("account_name"), "your account");
    EXPECT_FALSE(showsError());
}

bool inside(const platform::ui::Rect& outer, const platform::ui::Rect& inner) {
    return outer.minX() <= inner.minX() && outer.minY() <= inner.minY() && outer.maxX() >= inner.maxX() &&
           outer.maxY() >= inner.maxY();
}

// A link the program was started with once reached the root page as
// "deep_link_url" and was never opened; the same link handed to the running
// program opened. Both roads now end in the same place.
TEST_F(DefaultPageTest, startLink_opensAsTheSameLinkHandedOverOpens) {
    ScriptedWebViews webViews;
    server.route("GET", "/me/", jsonRoute({{"name", "Ann"}}));
    const json setwave = {{"id", 12},
                          {"url", "/maker/second-tone/"},
                          {"stream_info", {{"hls_url", "x"}}},
                          {"seek_restriction", "none"},
                          {"situation", {{"p_ref", "link"}}}};
    const std::string service = "https://" + host();
    struct Case {
        std::string link;
        std::string opened;
    };
    const Case cases[] = {
        {"qv://pages/welcome/", "web page " + service + "/pages/welcome/"},
        {"qv://maker/first-tone/", "web page " + service + "/maker/first-tone/"},
        {service + "/pages/help/?utm_source=mail", "web page " + service + "/pages/help/?utm_source=mail"},
        {"qv://pages/queue/?setwave=" + queryValue(setwave.dump()), "queued /maker/second-tone/"},
    };
    // What the link opened: a web page presented over the root page, or a
    // setwave added to the queue.
    auto opened = [&]() -> std::string {
        auto* page = rootPage();
        if (!page)
            return {};
        if (auto* navigation = dynamic_cast<platform::ui::NavigationController*>(page->presentedViewController()))
            if (auto* web = dynamic_cast<bridge::WebViewController*>(navigation->topViewController()))
                return "web page " + web->url();
        for (const auto& item : application->container().required<SetwavePlayer>()->setwaveList()->list)
            if (item && item->setwaveKey == "/maker/second-tone/")
                return "queued " + item->setwaveKey;
        return {};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        std::string atStart, handedOver;
        // What opens may cover the page before its lists are there.
        relaunch(c.link);
        EXPECT_TRUE(waitUntil([&] { return !(atStart = opened()).empty(); })) << "the start link opened nothing";
        // The queue is kept across starts: the next one begins without it.
        application->container().required<SetwavePlayer>()->clear();

        relaunch();
        ASSERT_TRUE(waitForView("setwave_title_11")) << labelText("root_error");
        EXPECT_TRUE(application->delegate()->openUrl(c.link).link == shell::AppDelegate::LinkFate::Handed);
        EXPECT_TRUE(waitUntil([&] { return !(handedOver = opened()).empty(); })) << "the handed-over link opened nothing";

        EXPECT_EQ(atStart, c.opened);
        EXPECT_EQ(handedOver, c.opened);
    }
}

// A setwave titled with 200,000 characters and names of 50,000 once printed
// the rows over their neighbours and grew the account card tens of thousands
// of points tall, with Log out far below the window.
TEST_F(DefaultPageTest, longTitlesAndNames_rowsKeepTheirHeight_andLogOutIsReachedByAFinger) {
    const std::string title(200000, 'T'), name(50000, 'N');
    std::string words;
    while (words.size() < 200000)
        words += "long words ";
    server.route("GET", "/carplay-app/",
                 jsonRoute(json::array({{{"container", true}, {"url", "carplay-app/all/"}, {"key", "/all/"},
                                         {"title", words}, {"subtitle", name}}})));
    server.route("GET", "/carplay-app/all/",
                 jsonRoute(json::array({{{"playable", true}, {"id", 11}, {"key", "/maker/first-tone/"}, {"title", title},
                                         {"subtitle", words}, {"stream_info", {{"hls_url", "x"}}}},
                                        {{"playable", true}, {"id", 12}, {"key", "/maker/second-tone/"},
                                         {"title", words}, {"subtitle", name}, {"stream_info", {{"hls_url", "y"}}}}})));
    server.route("GET", "/me/", jsonRoute({{"name", words}}));
    AppProperties::setLoginMethod(2);
    launchTheShippedBundle();
    ASSERT_TRUE(waitForView("setwave_title_12")) << labelText("root_error");
    ASSERT_TRUE(waitUntil([&] { return labelText("account_name") == words; }));
    ASSERT_TRUE(pageUncovered());
    const double oneLine = frameOf("link_welcome").size.height;

    platform::ui::Rect first = frameOf("setwave_row_all_11"), second = frameOf("setwave_row_all_12");
    EXPECT_EQ(first.size.height, 64);
    EXPECT_EQ(second.size.height, 64);
    EXPECT_EQ(second.minY(), first.maxY() + 8);
    for (const char* id : {"setwave_title_11", "setwave_uploader_11"}) {
        platform::ui::Rect text = frameOf(id);
        EXPECT_TRUE(inside(first, text)) << id << " spills out of its row";
        EXPECT_LT(text.size.height, 25) << id;
    }
    EXPECT_TRUE(inside(second, frameOf("setwave_title_12")));
    EXPECT_LT(frameOf("browse_list_all").size.height, 60);
    EXPECT_LT(frameOf("account_name").size.height, 45) << "two lines at most";
    EXPECT_LT(frameOf("account_section").size.height, oneLine + 60);

    const platform::ui::Rect window = application->window()->bounds();
    platform::ui::Rect logOut = frameOf("account_log_out");
    ASSERT_TRUE(inside(window, logOut)) << "Log out at y " << logOut.minY();
    ASSERT_TRUE(fingerTap("account_log_out"));
    EXPECT_TRUE(waitUntil([&] { return application->rootContainer()->state() == shell::RootContainerState::Login; }));
}

// With no service to reach, the page once showed the raw cause ("fetch
// failed: com.quoravel.platform.http 6: ...") with the mini player floating
// mid-window over empty space.
TEST_F(DefaultPageTest, serviceUnreachableOrAnsweringWithAnError_saidPlainly_retryAndMiniPlayerAtTheFoot) {
    struct Case {
        const char* name;
        bool reachable;
        int status;
        std::string said;
        std::string logged;
    };
    const Case cases[] = {
        {"unreachable", false, 503, "Can't reach Quoravel. Check your connection and try again.", "fetch failed"},
        {"answering with an error", true, 503, "Quoravel couldn't load your lists just now. Try again in a moment.",
         "the service answered 503"},
        {"refusing the sign-in", true, 401, "Quoravel didn't accept your sign-in. Log out and sign in again.",
         "the service answered 401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing listens on port 1 of the machine.
        pointHostsAt(c.reachable ? host() : "localhost:1");
        server.route("GET", "/carplay-app/", jsonRoute({{"detail", "not now"}}, c.status));
        relaunch();
        ASSERT_TRUE(waitForView("root_retry"));
        EXPECT_EQ(labelText("root_error"), c.said);
        EXPECT_NE(scriptLogText().find(c.logged), std::string::npos) << scriptLogText();
        EXPECT_FALSE(showsError());

        // The message takes the room between the bar and the foot, where the
        // mini player sits under the account and debug rows.
        const platform::ui::Rect window = application->window()->bounds();
        platform::ui::Rect problem = frameOf("root_problem"), mini = frameOf("mini_player");
        platform::ui::Rect debug = frameOf("debug_row"), retry = frameOf("root_retry");
        EXPECT_DOUBLE_EQ(mini.maxY(), window.maxY());
        EXPECT_DOUBLE_EQ(mini.minY(), debug.maxY() + 4);
        EXPECT_DOUBLE_EQ(problem.minY(), 48);
        EXPECT_LT(problem.maxY(), debug.minY());
        EXPECT_GT(problem.size.height, window.size.height / 3);
        EXPECT_TRUE(inside(problem, retry));
        EXPECT_GT(retry.minY(), problem.minY() + problem.size.height / 4) << "the message and retry sit mid-way";
    }

    // Try again, once the service answers.
    server.route("GET", "/carplay-app/",
                 jsonRoute(json::array({{{"container", true}, {"url", "carplay-app/all/"}, {"key", "/all/"},
                                         {"title", "Everything"}}})));
    ASSERT_TRUE(pageUncovered());
    ASSERT_TRUE(fingerTap("root_retry"));
    ASSERT_TRUE(waitForView("setwave_title_11"));
}

// A reply that trickles a byte at a time, a chunked one that never ends and
// a service that took the connection and never answers (stopped): the page
// once said "Loading..." for as long as the program ran. Each reply read
// whole has a deadline (here a short one); the page then says so, with its
// retry.
TEST_F(DefaultPageTest, listsThatTrickleNeverEndOrNeverCome_endInTheFailureViewWithItsRetry) {
    adjustConfiguration = [](shell::ShellConfiguration& configuration) {
        configuration.http.wholeReplyDeadline = std::chrono::seconds(2);
    };
    server.route("GET", "/me/", jsonRoute({{"name", "Ann"}}));
    struct Case {
        const char* name;
        LoopbackRoute route;
    };
    const Case cases[] = {
        {"a byte at a time", {.body = std::string(100000, ' '), .fault = LoopbackRoute::Fault::Trickle}},
        {"chunked, never ending",
         {.body = "[", .contentType = "application/json", .fault = LoopbackRoute::Fault::Trickle, .chunked = true}},
        {"never answered", {.fault = LoopbackRoute::Fault::NeverAnswer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/carplay-app/", c.route);
        relaunch();
        ASSERT_TRUE(waitForView("root_retry")) << labelText("root_loading");
        EXPECT_EQ(labelText("root_error"), "Quoravel is taking too long to answer. Try again in a moment.");
        EXPECT_NE(scriptLogText().find("did not arrive whole within 2 s"), std::string::npos) << scriptLogText();
        EXPECT_FALSE(showsError());
    }
    // Its retry asks again.
    auto listRequests = [&] {
        auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const RecordedRequest& request) { return request.path == "/carplay-app/"; });
    };
    auto asked = listRequests();
    ASSERT_TRUE(pageUncovered());
    ASSERT_TRUE(fingerTap("root_retry"));
    EXPECT_TRUE(waitForView("root_loading"));
    EXPECT_TRUE(waitUntil([&] { return listRequests() > asked; }));
}

// The service back after an outage, read by the queue on the window's
// activation: the mini player showed the service's queue while the page
// above it still said it could not reach the service, until Try again was
// pressed. The page loads its lists quietly: while they still fail, nothing
// on it changes (its mini player stays the one a finger may be on). A page
// that shows its lists is not loaded again.
TEST_F(DefaultPageTest, queueReadAnsweredAgain_aPageInErrorLoadsItsLists_oneShowingThemIsLeftAlone) {
    auto queueAnswers = std::make_shared<std::atomic<bool>>(false);
    // 503 at first, then 502 (a line of the page's log of its own), then the lists.
    auto listsAnswer = std::make_shared<std::atomic<int>>(503);
    const auto lists = json::array({{{"container", true}, {"url", "carplay-app/all/"}, {"key", "/all/"}, {"title", "Everything"}}});
    server.route("GET", "/carplay-app/", [listsAnswer, lists](const RecordedRequest&) {
        return *listsAnswer == 200 ? jsonRoute(lists) : jsonRoute({{"detail", "down"}}, listsAnswer->load());
    });
    server.route("GET", "/player/queue/", [queueAnswers](const RecordedRequest&) {
        return *queueAnswers ? jsonRoute({{"current_index", 0}, {"last_modified", 1}, {"items", json::array()}})
                             : jsonRoute({{"detail", "down"}}, 503);
    });
    auto requestsFor = [&](const std::string& path) {
        auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const RecordedRequest& request) { return request.path == path; });
    };
    auto queue = [&] { return application->container().required<SetwavePlayer>()->setwaveList(); };
    // The window to the front; the queue is read, its reply taken.
    auto activate = [&] {
        auto asked = requestsFor("/player/queue/");
        platform::ui::Application::shared().setState(platform::ui::ApplicationState::Inactive);
        platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
        return waitUntil([&] { return requestsFor("/player/queue/") > asked && !queue()->readPending(); });
    };
    // Once the page has taken what it was told before: its answer to a link
    // comes after it.
    auto pageCaughtUp = [&] {
        std::atomic<bool> answered = false;
        rootPage()->classifyLink(*platform::Url::parse("https://example.com/"),
                                 [&](bridge::ReactViewController::LinkDestination) { answered = true; });
        return waitUntil([&] { return answered.load(); });
    };
    auto view = [&](const std::string& identifier) {
        application->window()->layoutIfNeeded();
        return application->window()->viewWithAccessibilityIdentifier(identifier);
    };
    launchTheShippedBundle();
    ASSERT_TRUE(waitForView("root_retry"));
    ASSERT_TRUE(activate());
    EXPECT_FALSE(queue()->hasReadServiceQueue());
    EXPECT_EQ(labelText("root_error"), "Quoravel couldn't load your lists just now. Try again in a moment.");

    // The queue answers, the lists still fail.
    *queueAnswers = true;
    *listsAnswer = 502;
    const auto miniPlayer = view("mini_player");
    const auto error = view("root_error");
    ASSERT_TRUE(miniPlayer && error);
    auto listsAsked = requestsFor("/carplay-app/");
    ASSERT_TRUE(activate());
    ASSERT_TRUE(queue()->hasReadServiceQueue());
    ASSERT_TRUE(waitUntil([&] { return requestsFor("/carplay-app/") > listsAsked; })) << "the page asked again";
    ASSERT_TRUE(waitUntil([&] { return scriptLogText().find("answered 502") != std::string::npos; })) << scriptLogText();
    ASSERT_TRUE(pageCaughtUp());
    EXPECT_EQ(view("mini_player"), miniPlayer);
    EXPECT_EQ(view("root_error"), error);

    // Both answer.
    *listsAnswer = 200;
    ASSERT_TRUE(activate());
    ASSERT_TRUE(waitForView("setwave_title_11")) << labelText("root_error");
    EXPECT_EQ(labelText("root_error"), "(none)");

    listsAsked = requestsFor("/carplay-app/");
    ASSERT_TRUE(activate());
    ASSERT_TRUE(pageCaughtUp());
    EXPECT_EQ(requestsFor("/carplay-app/"), listsAsked);
    EXPECT_EQ(labelText("setwave_title_11"), "First Tone");
}

// A reply too large for the page, one that is no HTTP answer, one cut short
// before its announced end or one that does not decode once read "Can't
// reach Quoravel. Check your connection" (or, compressed, "couldn't load
// your lists"): the service was reached, and its answer could not be read.
TEST_F(DefaultPageTest, repliesThatCannotBeRead_saySoRatherThanBlamingTheConnection) {
    adjustConfiguration = [](shell::ShellConfiguration& configuration) {
        configuration.scriptRuntime.fetch.maximumResponseBytes = 64 * 1024;
    };
    server.route("GET", "/me/", jsonRoute({{"name", "Ann"}}));
    struct Case {
        const char* name;
        LoopbackRoute route;
        std::string logged;
    };
    const Case cases[] = {
        {"announced too large", {.body = "[" + std::string(100000, ' ') + "]", .contentType = "application/json"},
         "too large"},
        {"growing too large", {.body = "[" + std::string(100000, ' ') + "]", .chunked = true}, "too large"},
        {"a length that is no length", {.headers = {{"Content-Length", "-1"}}, .body = "[]"}, "fetch failed"},
        {"cut short before its length",
         {.body = "[" + std::string(1000, ' ') + "]", .fault = LoopbackRoute::Fault::TruncatedBody, .faultAfter = 10},
         "fetch failed"},
        {"no HTTP head", {.body = "[]\r\n", .fault = LoopbackRoute::Fault::NotHttp}, "fetch failed"},
        {"gzip that does not decode", {.headers = {{"Content-Encoding", "gzip"}}, .body = "not gzip at all"}, "fetch failed"},
        {"a compression bomb cut at the limit",
         {.headers = {{"Content-Encoding", "gzip"}}, .body = gzipped("[" + std::string(20'000'000, ' ') + "]")},
         "too large"},
        {"gzip cut inside its stream",
         {.headers = {{"Content-Encoding", "gzip"}}, .body = gzipped("[" + std::string(1000, ' ') + "]").substr(0, 20)},
         "stops before its end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/carplay-app/", c.route);
        relaunch();
        ASSERT_TRUE(waitForView("root_retry"));
        EXPECT_EQ(labelText("root_error"), "Quoravel's answer couldn't be read. Try again in a moment.");
        EXPECT_NE(scriptLogText().find(c.logged), std::string::npos) << scriptLogText();
    }
}

} // namespace
} // namespace quoravel::test
