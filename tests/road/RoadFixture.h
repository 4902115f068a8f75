#pragma once

#include "bridge/ReactViewController.h"
#include "client/AppProperties.h"
#include "client/Deployment.h"
#include "client/QuoravelPlayer.h"
#include "client/RestClient.h"
#include "client/Settings.h"
#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "nativescreens/QVNativeLoginViewController.h"
#include "nativescreens/QVTextField.h"
#include "platform/foundation/Paths.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewCell.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/text/TextField.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "road/RoadCatalogue.h"
#include "player/FullPlayerViewController.h"
#include "shell/ShellApplication.h"
#include "support/LocalServiceProcess.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/ui/UiDriver.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <vector>
#include <functional>

namespace quoravel::test {

using nlohmann::json;

// Where the road's pictures go: $QUORAVEL_GALLERY_DIR/road, else
// gallery/road in the build tree.
inline std::filesystem::path roadPictures() {
    const char* given = std::getenv("QUORAVEL_GALLERY_DIR");
    std::filesystem::path folder = given && *given ? std::filesystem::path(given)
                                                   : platform::Paths::executableDirectory().parent_path() / "gallery";
    folder /= "road";
    std::filesystem::create_directories(folder);
    return folder;
}

// The whole program in process (the headless application), the real local
// service as a child process, the default page bundle and libmpv with the
// null audio output in real time, so positions and sections move as a
// listener hears them; steps that need time to pass seek instead.
class RoadFixture : public RealRunLoopFixture {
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

    // What the service serves; a road of its own may need other setwaves.
    virtual json catalogue() const { return roadCatalogue(); }

    void SetUp() override {
        std::ofstream(home / "catalogue.json") << catalogue().dump();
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
    // Taps as a person does: once the view is there and nothing on its way
    // up animates in a way that lets no touch through (a screen still
    // dissolving in after a log-in takes no tap, as it should).
    bool realTap(const std::string& identifier) {
        std::shared_ptr<platform::ui::View> view;
        bool settled = waitUntil([&] {
            application->window()->layoutIfNeeded();
            view = driver->find(identifier);
            if (!view)
                return false;
            for (auto* v = view.get(); v; v = v->superview())
                if (v->layer().animationBlocksInteraction())
                    return false;
            return true;
        }, std::chrono::seconds(10));
        return settled && stroke({driver->centreOf(*view)});
    }
    // Swipes the row most of its width to the left and lets go.
    bool swipeRowAway(platform::ui::TableView& table, const platform::ui::IndexPath& path) {
        application->window()->layoutIfNeeded();
        auto row = table.rectForRow(path);
        auto start = table.convertPointTo({row.width() * 0.85, row.midY()}, nullptr);
        std::vector<platform::ui::Point> swipe;
        for (int i = 0; i <= 14; ++i)
            swipe.push_back({start.x - row.width() * 0.05 * i, start.y});
        return stroke(swipe);
    }
    // Drags the row by its reorder control onto `to`, on the real clock.
    bool moveRow(platform::ui::TableView& table, const platform::ui::IndexPath& from, const platform::ui::IndexPath& to) {
        application->window()->layoutIfNeeded();
        auto cell = table.cellForRow(from);
        if (!cell || !cell->reorderControl())
            return false;
        auto start = driver->centreOf(*cell->reorderControl());
        double dy = table.rectForRow(to).midY() - table.rectForRow(from).midY();
        std::vector<platform::ui::Point> path{start, platform::ui::Point{start.x, start.y + (dy < 0 ? -12.0 : 12.0)}};
        int moves = std::max(1, static_cast<int>(std::abs(dy) / 10));
        for (int i = 1; i <= moves; ++i)
            path.push_back(platform::ui::Point{start.x, start.y + dy * i / moves});
        return stroke(path);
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
        waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20));
        if (!result || result->error || !result->response || result->response->statusCode() != 200)
            return nullptr;
        return json::parse(result->body, nullptr, false);
    }

    // Signs in at the service with the demo account and keeps the login
    // where the program reads it, so it starts on the root page.
    void signInAtTheService() {
        auto answer = askService("POST", "/device/authenticate/", "application/x-www-form-urlencoded",
                                 "username=tester%40quoravel.test&password=right-password", std::nullopt);
        ASSERT_TRUE(answer.is_object() && answer["access_token"].is_string()) << answer.dump();
        AppProperties::setCurrentAccessToken(answer["access_token"].get<std::string>());
    }

    // The listener's queue at the service, as another device leaves it:
    // the setwaves by id, `current` the current one's place.
    void keepQueueAtTheService(const std::vector<std::string>& ids, int current) {
        json setwaves = json::array();
        for (const auto& id : ids)
            setwaves.push_back(json::array({id, json::object()}));
        auto stamp = askService("POST", "/player/queue/update/", "application/json",
                                json{{"setwaves", setwaves}, {"current_index", current}}.dump(),
                                AppProperties::currentAccessToken());
        ASSERT_TRUE(stamp.is_object()) << "the service keeps the queue";
        ASSERT_EQ(serviceQueue(), ids);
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

    // The queue as the service keeps it: the entries' setwave ids in order.
    std::optional<std::vector<std::string>> serviceQueue() {
        std::ifstream in(home / "service" / "queue.json");
        auto queue = json::parse(in, nullptr, false);
        if (!queue.is_object() || !queue["items"].is_array())
            return std::nullopt;
        std::vector<std::string> ids;
        for (const auto& entry : queue["items"])
            if (entry.is_array() && !entry.empty())
                ids.push_back(entry[0].is_string() ? entry[0].get<std::string>() : entry[0].dump());
        return ids;
    }

    // The current entry's place in the queue the service keeps; -1 without one.
    int serviceCurrentIndex() {
        std::ifstream in(home / "service" / "queue.json");
        auto queue = json::parse(in, nullptr, false);
        return queue.is_object() && queue["current_index"].is_number_integer() ? queue["current_index"].get<int>() : -1;
    }

    // The event log's records the service was sent, one per line.
    std::vector<json> eventRecords() {
        std::vector<json> records;
        std::istringstream lines(eventLog());
        for (std::string line; std::getline(lines, line);)
            if (auto record = json::parse(line, nullptr, false); !record.is_discarded())
                records.push_back(std::move(record));
        return records;
    }

    // The e-mail form with the demo account, sent through the login button.
    void logIn() {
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
    }

    std::shared_ptr<platform::MpvMediaPlayer> media() {
        return std::dynamic_pointer_cast<platform::MpvMediaPlayer>(
            application->container().required<platform::MediaPlayer>());
    }

    // The full player, when it is shown over the page.
    player::FullPlayerViewController* fullPlayer() {
        auto* controller = application->window()->rootViewController().get();
        for (auto* shown = controller ? controller->presentedViewController() : nullptr; shown;
             shown = shown->presentedViewController())
            if (auto* screen = dynamic_cast<player::FullPlayerViewController*>(shown))
                return screen;
        return nullptr;
    }

    // Whether the mini player names `title`, laid out in the window.
    bool miniPlayerShows(const std::string& title) {
        auto label = driver->find<platform::ui::Label>("mini_player_title");
        return label && label->text() == title && label->window() && label->frame().size.width > 0;
    }
};


} // namespace quoravel::test
