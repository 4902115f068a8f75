#include "bridge/ReactViewController.h"
#include "client/AppProperties.h"
#include "client/Deployment.h"
#include "client/QuoravelPlayer.h"
#include "client/RestClient.h"
#include "client/Settings.h"
#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "local_service/TestCatalogue.h"
#include "nativescreens/QVNativeLoginViewController.h"
#include "nativescreens/QVTextField.h"
#include "platform/foundation/Paths.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/script/ScriptRootView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/text/TextField.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "shell/ShellApplication.h"
#include "support/LocalServiceProcess.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/ui/UiDriver.h"

#include <fstream>

namespace quoravel::test {
namespace {

using nlohmann::json;

// Where the road's pictures go: $QUORAVEL_GALLERY_DIR/road, else
// gallery/road in the build tree.
std::filesystem::path roadPictures() {
    const char* given = std::getenv("QUORAVEL_GALLERY_DIR");
    std::filesystem::path folder = given && *given ? std::filesystem::path(given)
                                                   : platform::Paths::executableDirectory().parent_path() / "gallery";
    folder /= "road";
    std::filesystem::create_directories(folder);
    return folder;
}

// The whole program in process (the headless application), the real local
// service as a child process, the default page bundle and libmpv with the
// null audio output, untimed.
class MainRoadTest : public RealRunLoopFixture {
protected:
    TempDirectory home;
    std::unique_ptr<LocalServiceProcess> service;
    json savedPlist;
    platform::HttpSessionConfiguration savedSession;
    std::optional<Deployment> deployment;
    std::shared_ptr<AppLogger> usageLog =
        std::make_shared<AppLogger>(2, std::make_shared<PreferencesPersister>(), nullptr);
    std::unique_ptr<shell::ShellApplication> application;
    std::unique_ptr<ui::UiDriver> driver;

    void SetUp() override {
        std::ofstream(home / "catalogue.json") << smallCatalogue().dump();
        service = std::make_unique<LocalServiceProcess>(
            LocalServiceProcess::Options{home / "service", home / "catalogue.json"});
        ASSERT_TRUE(service->start()) << service->failure();
        auto loaded = Deployment::load(service->deploymentFile());
        ASSERT_TRUE(loaded) << loaded.error().description;
        deployment = *loaded;
        savedPlist = Settings::sharedInstance().plist();
        savedSession = RestClient::sessionConfiguration();
        auto plist = savedPlist;
        deployment->applyTo(plist);
        Settings::sharedInstance().setPlist(plist);
        platform::ui::Screen::resetMain();
        platform::ui::Application::resetShared();
        AppProperties::setCurrentAccessToken(std::nullopt);
    }

    void TearDown() override {
        driver.reset();
        application.reset();
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
        AppProperties::setCurrentAccessToken(std::nullopt);
        Settings::sharedInstance().setPlist(savedPlist);
        RestClient::sessionConfiguration() = savedSession;
        if (service)
            service->stop();
    }

    shell::ShellConfiguration configuration() {
        shell::ShellConfiguration configuration;
        deployment->applyTo(configuration.http);
        configuration.scriptRuntime.logSink = [](platform::ScriptLogLevel, const std::string&) {};
        std::string authority = service->authority().string();
        configuration.makeMediaPlayer = [authority] {
            platform::MpvMediaPlayer::Options options;
            options.audioOutput = "null";
            options.untimed = true;
            options.tlsCaFile = authority;
            return std::static_pointer_cast<platform::MediaPlayer>(platform::MpvMediaPlayer::create(options));
        };
        configuration.externalReporting = shell::ShellConfiguration::ExternalReporting::Skip;
        configuration.usageLog = usageLog;
        return configuration;
    }

    void launch() {
        application = std::make_unique<shell::ShellApplication>(configuration());
        application->launch();
        driver = std::make_unique<ui::UiDriver>(application->window(), loop());
    }

    bool waitForView(const std::string& identifier, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        return waitUntil(
            [&] {
                application->window()->layoutIfNeeded();
                return application->window()->viewWithAccessibilityIdentifier(identifier) != nullptr;
            },
            deadline);
    }

    void picture(const std::string& name) {
        application->window()->layoutIfNeeded();
        auto written = platform::ui::render::Renderer::renderToPng(*application->window(), roadPictures() / (name + ".png"));
        EXPECT_TRUE(written.has_value()) << name;
    }

    // A tap on the page through its own hit testing (the page view takes
    // taps as the window host hands them over), on the real clock.
    bool touch(const std::string& identifier) {
        auto view = driver->find(identifier);
        if (!view)
            return false;
        application->window()->layoutIfNeeded();
        for (auto* ancestor = view->superview(); ancestor; ancestor = ancestor->superview())
            if (auto* page = dynamic_cast<platform::ScriptRootView*>(ancestor)) {
                auto point = view->convertPointTo({view->bounds().size.width / 2, view->bounds().size.height / 2}, page);
                return page->tap(point);
            }
        return false;
    }

    // What the page says went wrong, for a failure's message.
    std::string pageProblem() {
        for (const char* identifier : {"root_error", "root_loading", "script-error"})
            if (auto view = application->window()->viewWithAccessibilityIdentifier(identifier)) {
                std::string text;
                if (auto label = std::dynamic_pointer_cast<platform::ui::Label>(view))
                    text = label->text();
                return std::string(identifier) + " " + text;
            }
        return "no page state shown";
    }
    std::string pageProperties() {
        auto* page = dynamic_cast<bridge::ReactViewController*>(application->rootContainer()->currentViewController().get());
        return page ? page->properties().dump() : "no root page";
    }

    // Runs the real loop for a while (touches need time between them).
    void runFor(platform::Duration span) {
        auto end = std::chrono::steady_clock::now() + span;
        waitUntil([&] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::seconds(5));
    }

    // A finger through the window's hit testing on the real clock: down,
    // moved through `path`, up.
    bool stroke(const std::vector<platform::ui::Point>& path) {
        application->window()->layoutIfNeeded();
        auto& dispatcher = driver->dispatcher();
        auto id = dispatcher.touchDown(path.front());
        if (!id)
            return false;
        for (std::size_t i = 1; i < path.size(); ++i) {
            runFor(std::chrono::milliseconds(16));
            dispatcher.touchMove(id, path[i]);
        }
        runFor(std::chrono::milliseconds(30));
        dispatcher.touchUp(id, path.back());
        loop().runOnce();
        return true;
    }
    bool realTap(const std::string& identifier) {
        auto view = driver->find(identifier);
        return view && stroke({driver->centreOf(*view)});
    }
    // Swipes the row left and taps its delete button.
    bool removeRow(platform::ui::TableView& table, const platform::ui::IndexPath& path) {
        application->window()->layoutIfNeeded();
        auto row = table.rectForRow(path);
        auto start = table.convertPointTo({row.width() * 0.8, row.midY()}, nullptr);
        std::vector<platform::ui::Point> swipe;
        for (int i = 0; i <= 10; ++i)
            swipe.push_back({start.x - 16.0 * i, start.y});
        if (!stroke(swipe) || !(table.rowShowingDeleteConfirmation() == path))
            return false;
        runFor(std::chrono::milliseconds(400));
        auto cell = table.cellForRow(path);
        return cell && stroke({driver->centreOf(*cell->deleteConfirmationButton())});
    }

    // Whether any label on screen reads `text` (letter case aside).
    bool showsText(const std::string& text) {
        auto lower = [](std::string value) {
            for (auto& c : value)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return value;
        };
        application->window()->layoutIfNeeded();
        std::function<bool(const platform::ui::View&)> walk = [&](const platform::ui::View& view) {
            if (view.isHidden())
                return false;
            if (auto* label = dynamic_cast<const platform::ui::Label*>(&view); label && lower(label->text()).find(lower(text)) != std::string::npos)
                return true;
            for (const auto& subview : view.subviews())
                if (walk(*subview))
                    return true;
            return false;
        };
        return walk(*application->window());
    }

    // The setwave's record as the service gives it to the logged-in listener.
    json serviceRecord(const std::string& key) {
        platform::HttpSessionConfiguration session;
        session.loopbackCertificateAuthorities = service->authority();
        platform::HttpSession http(session);
        platform::HttpRequest request(service->url(key));
        request.setHeader("X-QUORAVEL-ACCESSTOKEN", AppProperties::currentAccessToken().value_or(""));
        std::optional<platform::HttpResult> result;
        http.send(std::move(request), [&](platform::HttpResult r) { result = std::move(r); });
        waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20));
        if (!result || result->error)
            return nullptr;
        return json::parse(result->body, nullptr, false);
    }

    std::string eventLog() {
        std::ifstream in(home / "service" / "event-log.jsonl");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::shared_ptr<SetwavePlayer> player() { return application->container().required<SetwavePlayer>(); }

    std::optional<std::string> currentKey() {
        auto item = player()->setwaveList()->currentItem();
        return item ? std::optional(item->setwaveKey) : std::nullopt;
    }
};

TEST_F(MainRoadTest, logInBrowsePlayAndComeBackAfterARestart) {
    // Start logged out: the login screen.
    launch();
    ASSERT_TRUE(waitForView("login_with_email_button"));
    picture("01-login");

    // Log in with the demo account through the e-mail form.
    auto* login = dynamic_cast<nativescreens::QVNativeLoginViewController*>(
        application->rootContainer()->currentViewController().get());
    ASSERT_NE(login, nullptr);
    login->emailLoginButtonPressed();
    for (auto [identifier, text] :
         {std::pair{"login_email_field", "tester@quoravel.test"}, {"login_password_field", "right-password"}}) {
        ASSERT_TRUE(waitForView(identifier));
        driver->find<nativescreens::QVTextField>(identifier)->underlyingTextField()->setTextFromInput(text);
    }
    picture("02-login-form");
    ASSERT_TRUE(driver->sendControlEvent("login_button", platform::ui::ControlEvent::TouchUpInside));

    // The root page lists the service's browse lists.
    bool listed = waitForView("setwave_title_11");
    picture("03-root-page");
    ASSERT_TRUE(listed) << "the root page shows the lists: " << pageProblem() << " " << pageProperties();
    ASSERT_TRUE(waitForView("mini_player"));
    EXPECT_TRUE(AppProperties::currentAccessToken().has_value());

    // Play a setwave from the page: the player takes it and libmpv plays it
    // from the service.
    ASSERT_TRUE(touch("setwave_play_all_11"));
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/first-tone/"; }, std::chrono::seconds(30)));
    auto media = std::dynamic_pointer_cast<platform::MpvMediaPlayer>(application->container().required<platform::MediaPlayer>());
    ASSERT_NE(media, nullptr);
    ASSERT_TRUE(waitUntil([&] { return media->currentTime().value_or(0) > 1; }, std::chrono::seconds(60)))
        << "the setwave plays";
    // The mini player shows what plays, and the rows their artwork.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto title = driver->find<platform::ui::Label>("mini_player_title");
            return title && title->text() == "First Tone" && title->window() && title->frame().size.width > 0;
        },
        std::chrono::seconds(10)))
        << "the mini player names the playing setwave";
    ASSERT_TRUE(waitUntil(
        [&] {
            auto artwork = driver->find<platform::ui::ImageView>("setwave_artwork_11");
            return artwork && artwork->image() && artwork->image()->pixelWidth() > 0;
        },
        std::chrono::seconds(10)))
        << "the row's artwork came from the service";
    picture("04-playing");

    // The queue reached the service.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::ifstream in(home / "service" / "queue.json");
            auto queue = json::parse(in, nullptr, false);
            return queue.is_object() && queue["items"].is_array() && !queue["items"].empty() &&
                   queue["items"][0][0] == "11";
        },
        std::chrono::seconds(30)));

    // Quit and start again: the login and the queue are kept.
    driver.reset();
    application.reset();
    platform::ui::Application::resetShared();
    platform::ui::Screen::resetMain();
    launch();
    ASSERT_TRUE(waitForView("setwave_title_11")) << "started again on the root page, logged in";
    // The window comes to the front, as the desktop host reports it.
    platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/first-tone/"; }, std::chrono::seconds(30)))
        << "the queue came back from the service";
    picture("05-after-restart");

    // Open the full player from the mini player.
    ASSERT_TRUE(realTap("mini_player_title"));
    ASSERT_TRUE(waitForView("full_player_title_label")) << "the full player opens";
    ASSERT_TRUE(waitUntil([&] { return showsText("First Tone"); }, std::chrono::seconds(10)));
    picture("06-full-player");
}

} // namespace
} // namespace quoravel::test
