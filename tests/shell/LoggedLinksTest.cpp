#include "ApplicationFixture.h"
#include "support/QueryValue.h"

#include "bridge/ReactViewController.h"
#include "platform/foundation/Preferences.h"
#include "platform/services/AnalyticsTracker.h"
#include "platform/services/CrashReporter.h"
#include "platform/services/ServiceLog.h"
#include "platform/services/UserActivity.h"
#include "platform/web/WebLog.h"
#include "support/ScriptedWebViews.h"
#include "support/SharedEventLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace quoravel::test {
namespace {

using nlohmann::json;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole application, launched with a link that carries user names and
// passwords in every way a link can: whatever the program logs or records
// of it, wherever it goes, holds none of them.
class LoggedLinksTest : public ApplicationFixture {
protected:
    LoggedLinksTest() {
        makeSharedEventLogOnProcessLoop();
        previousUploader = AppLogger::sharedInstance()->logUploader();
        platform::CrashReporter::shared().reset();
        platform::AnalyticsTracker::shared().reset();
        platform::UserActivity::resetForTesting();
        previousWebLogSink = platform::web::setWebLogSink([this](const std::string& line) { webLogs.push_back(line); });
    }
    ~LoggedLinksTest() override {
        application.reset();
        // The program gave the shared event log an uploader to this test's
        // service; later tests' records are not sent there.
        AppLogger::sharedInstance()->setLogUploader(previousUploader);
        platform::web::setWebLogSink(previousWebLogSink);
        platform::UserActivity::resetForTesting();
    }

    // As the program starts: the app's own event log, uploaded through the
    // service client; the page's console caught here.
    void launchProgram(const std::string& link) {
        auto settings = configuration();
        settings.usageLog = nullptr;
        settings.scriptRuntime.bundlePath = shellFixture("links.jsbundle");
        settings.scriptRuntime.logSink = [this](platform::ScriptLogLevel, const std::string& text) {
            std::lock_guard lock(consoleMutex);
            console.push_back(text);
        };
        application = std::make_unique<shell::ShellApplication>(std::move(settings));
        application->launch(link);
    }
    bridge::ReactViewController* rootPage() const {
        return dynamic_cast<bridge::ReactViewController*>(shown().get());
    }
    std::string consoleText() {
        std::lock_guard lock(consoleMutex);
        std::string text;
        for (const auto& line : console)
            text += line + "\n";
        return text;
    }
    std::string uploads() const {
        std::string text;
        for (const auto& request : server.requests())
            if (request.method == "POST" && request.path == "/device/log/")
                text += request.body + "\n";
        return text;
    }

    std::mutex consoleMutex;
    std::vector<std::string> console;
    std::vector<std::string> webLogs;
    std::function<void(const std::string&)> previousWebLogSink;
    std::shared_ptr<LogUploader> previousUploader;
};

TEST_F(LoggedLinksTest, launchLinkWithUserInfo_noLogOrRecordOfTheProgramHoldsIt) {
    ScriptedWebViews webViews;
    server.route("GET", "/page/", LoopbackRoute{.body = "<p>page</p>", .contentType = "text/html"});
    AppProperties::setCurrentAccessToken(std::string("t"));
    const std::string page = "https://u:SECRET@" + host() + "/page/";
    const std::string missing = "https://u:SECRET@" + host() + "/missing/https%3A%2F%2Fv%3ASECRET%40h.example%2F/";
    const std::string link = "https://" + host() + "/go/?https://u:SECRET@h.example/" +
                             "&pw=https:/u:SECRET=x:y@z@h.example/" + "&rel=//SECRET@h.example" +
                             "&twice=https%253A%252F%252Fu%253ASECRET%2540h.example" + "&open=" + queryValue(page);
    launchProgram(link);
    ASSERT_TRUE(waitForView("root_page"));

    // The page opened the web page its link named; the page says it loaded.
    ASSERT_TRUE(waitUntil([&] { return webViews.count() >= 1 && !webViews.engine(0).loads().empty(); }));
    webViews.engine(0).finishLoad();
    webViews.engine(0).sendPageMessage(R"({"handlerName": "pageload", "data": {"title": "Page", "viewname": "page"}})",
                                       false);
    ASSERT_TRUE(waitUntil([] { return platform::UserActivity::current() != nullptr; }));
    // A message from a page that went elsewhere is dropped, and said so.
    webViews.engine(0).sendPageMessage(R"({"handlerName": "log", "data": {}})", false, true,
                                       "http://u:SECRET@" + host() + "/elsewhere/");
    ASSERT_FALSE(webLogs.empty());
    // A page whose address holds an escaped link, and that fails to come.
    rootPage()->showWebPage(*platform::Url::parse(missing), bridge::ReactViewController::WebPagePlacement::PushOntoPresented);
    ASSERT_TRUE(waitUntil([] {
        for (const auto& line : platform::CrashReporter::shared().breadcrumbs())
            if (line.find("web page not shown") != std::string::npos)
                return true;
        return false;
    }));
    ASSERT_TRUE(waitUntil([] {
        return platform::AnalyticsTracker::shared().screenName().value_or("").find("/missing/") != std::string::npos;
    }));
    ASSERT_TRUE(waitUntil([&] { return consoleText().find("deep link") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([] {
        for (const auto& hit : platform::AnalyticsTracker::shared().hits())
            if (hit.kind == platform::AnalyticsTracker::Hit::Kind::Event)
                return true;
        return false;
    }));

    // The program ends: its event log goes to the service.
    platform::ui::Application::shared().terminate();
    ASSERT_TRUE(waitUntil([&] { return uploads().find("application_will_terminate") != std::string::npos; }));

    const std::string stored = platform::Preferences::standard().object("AppLogger").value_or(json()).dump();
    std::string lines;
    for (const auto& line : webLogs)
        lines += line + "\n";
    for (const auto& line : platform::CrashReporter::shared().breadcrumbs())
        lines += line + "\n";
    const std::pair<const char*, std::string> sinks[] = {
        {"uploaded event log", uploads()},
        {"stored event log", stored},
        {"UserActivities.log", fileText(platform::ServiceLog("UserActivities.log").path())},
        {"AnalyticsTracker.log", fileText(platform::AnalyticsTracker::shared().logFile())},
        {"CrashReporter.log", fileText(platform::CrashReporter::shared().logFile())},
        {"log lines", lines},
        {"page console", consoleText()},
    };
    for (const auto& [name, text] : sinks) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    }
    // What they hold instead: the links, less their user-info.
    EXPECT_NE(uploads().find("app_launch"), std::string::npos);
    EXPECT_NE(uploads().find("?https://h.example/&pw=https:/h.example/&rel=//h.example"), std::string::npos) << uploads();
    EXPECT_NE(uploads().find("page-link"), std::string::npos);
    EXPECT_NE(fileText(platform::ServiceLog("UserActivities.log").path()).find("\"https://" + host() + "/page/\""),
              std::string::npos);
    EXPECT_NE(fileText(platform::AnalyticsTracker::shared().logFile()).find("https://h.example/"), std::string::npos);
    EXPECT_NE(fileText(platform::AnalyticsTracker::shared().logFile()).find("/missing/https://h.example//"),
              std::string::npos);
    EXPECT_NE(fileText(platform::CrashReporter::shared().logFile()).find("https://" + host() + "/missing/"),
              std::string::npos);
    EXPECT_NE(consoleText().find("//h.example"), std::string::npos);
}

} // namespace
} // namespace quoravel::test
