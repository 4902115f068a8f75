#include "ApplicationFixture.h"

#include "bridge/ReactViewController.h"
#include "platform/ui/Label.h"

#include <atomic>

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

    void launchTheShippedBundle() {
        auto settings = configuration();
        settings.scriptRuntime.bundlePath.reset();
        application = std::make_unique<shell::ShellApplication>(std::move(settings));
        application->launch(std::nullopt);
        driver = std::make_unique<ui::UiDriver>(application->window(), loop());
    }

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
    EXPECT_NE(labelText("root_error").find("not a list"), std::string::npos) << labelText("root_error");
    EXPECT_FALSE(showsError());

    *broken = false;
    auto* page = dynamic_cast<bridge::ReactViewController*>(application->rootContainer()->currentViewController().get());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->rootView()->tap(driver->centreOf(*driver->find("root_retry"))));
    ASSERT_TRUE(waitForView("setwave_title_11"));
    EXPECT_EQ(labelText("account_name"), "your account");
    EXPECT_FALSE(showsError());
}

} // namespace
} // namespace quoravel::test
