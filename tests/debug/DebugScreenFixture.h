#pragma once

#include "Cache/DataCache.h"
#include "Cache/DownloadData.h"
#include "Cache/DownloadDataSegment.h"
#include "Cache/DownloadManager.h"
#include "Cache/OpenDataSegments.h"
#include "Cache/URLDownloader.h"
#include "client/APICache.h"
#include "client/ClientFixture.h"
#include "client/PropertiesGenerator.h"
#include "client/QuoravelPlayer.h"
#include "client/Settings.h"
#include "logging/LoggerTestSupport.h"
#include "logging/ReportingLogger.h"
#include "playback/AudioPlayer.h"
#include "playback/QueueSyncTransport.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwavePlayer.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ViewController.h"
#include "support/LoopbackServer.h"
#include "support/ScreenContainer.h"
#include "support/TestCertificates.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace quoravel::test {

class NoQueueTransport : public QueueSyncTransport {
public:
    void execute(Method, const std::string&, const std::map<std::string, std::string>&, std::optional<nlohmann::json>,
                 Reply) override {}
};

// The debug screens, made by the program's container, over what they share
// in the program: a streaming cache in a temp directory whose downloads go
// to a loopback server, and the player controller over a stepped media
// engine, all on the virtual clock, with a key window to show screens in. The service hosts point at a second,
// HTTPS loopback server that serves setwave records and their pictures.
class DebugScreenFixture : public LoggerFixture {
protected:
    static constexpr const char* path = "/audio.bin";

    DebugScreenFixture() {
        platform::ui::Screen::resetMain();
        platform::ui::Application::resetShared();
        savedPlist = Settings::sharedInstance().plist();
        savedSession = RestClient::sessionConfiguration();
        RestClient::sessionConfiguration().additionalCertificateAuthorities =
            TestCertificates::shared().authorityCertificate();
        auto plist = savedPlist;
        const auto host = serviceHost();
        plist[Settings::serviceHostsKey] = {{"appInternal", host}, {"mobileWeb", host}, {"web", host}, {"api", host}};
        Settings::sharedInstance().setPlist(plist);
        // The shared API cache keeps the folder of the first test that used it.
        std::filesystem::create_directories(APICache::shared()->cachePath());
        service.route("GET", "/pics/640.jpg",
                      LoopbackRoute{.body = *testImage(64, 64).jpegData(0.9), .contentType = "image/jpeg"});
        QuoravelPlayer::initialise(std::make_shared<PropertiesGenerator>());
        window = platform::ui::Window::create(platform::ui::Screen::main().bounds);
        std::mt19937 random(7);
        body.resize(3 * 1048576);
        for (auto& c : body)
            c = static_cast<char>(random());
        loopback.route("GET", path, [this](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            LoopbackRoute answer = shape;
            answer.headers = {{"Accept-Ranges", "bytes"}};
            answer.body = body;
            answer.contentType = "audio/mpeg";
            return answer;
        });
        directory = (home.path() / "Documents" / "DEFAULT_DATA_CACHE").string() + "/";
        auto made = DataCache::make(directory, std::make_shared<DownloadData::Factory>(), openSegments, manager);
        EXPECT_TRUE(made);
        if (made)
            cache = *made;
        // The program's container, with the fixture's player and streaming
        // cache standing for the shared ones.
        screens.use<SetwavePlayer>(player);
        screens.use<SetwaveList>(queue);
        if (cache)
            screens.use<DataCache>(cache);
        screens.use<OpenDataSegments>(openSegments);
        screens.use<DownloadManager>(manager);
    }
    ~DebugScreenFixture() override {
        // The screens go before the container that made them.
        driver.reset();
        window.reset();
        Settings::sharedInstance().setPlist(savedPlist);
        RestClient::sessionConfiguration() = savedSession;
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
    }

    std::string serviceHost() const { return "localhost:" + std::to_string(service.port()); }

    // A key unique to this run, so the shared API cache holds nothing of
    // another test under it.
    static std::string uniqueKey(const std::string& stem) {
        static int counter = 0;
        return "/dj-one/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/";
    }

    // Serves a setwave record under `key`, its pictures on the service host.
    nlohmann::json serveSetwave(const std::string& key, const std::string& name) {
        auto json = clientSampleSetwave(key, "https://" + serviceHost() + "/pics");
        json["name"] = name;
        LoopbackRoute route;
        route.body = json.dump();
        route.contentType = "application/json";
        service.route("GET", key, route);
        return json;
    }

    void answerWith(LoopbackRoute route) {
        std::lock_guard lock(mutex);
        shape = std::move(route);
    }

    // Downloads the first `upTo` bytes of item `key` through the loopback
    // server (the whole file when `upTo` is its size); the item's data is
    // returned still open unless `close`.
    std::shared_ptr<DownloadData> fill(const std::string& key, std::int64_t upTo) {
        const bool whole = upTo >= static_cast<std::int64_t>(body.size());
        answerWith(whole ? LoopbackRoute{}
                         : LoopbackRoute{.fault = LoopbackRoute::Fault::TruncatedBody,
                                         .faultAfter = static_cast<std::size_t>(upTo)});
        auto downloader = URLDownloader::make(loopback.url(path), key, manager);
        auto data = cache->data(downloader, key);
        data->start();
        waitUntil([&] {
            return !data->segments().empty() && data->segments().front()->downloadedBytes() >= upTo &&
                   manager->urlSession().runningTaskCount() == 0;
        });
        data->stopDownloads();
        answerWith({});
        return data;
    }

    bool show(std::shared_ptr<platform::ui::ViewController> root) {
        window->setRootViewController(std::move(root));
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::UiDriver>(window, loop());
        settle(0.1);
        return true;
    }
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
        window->layoutIfNeeded();
    }

    nlohmann::json savedPlist;
    platform::HttpSessionConfiguration savedSession;
    LoopbackServer service{TestCertificates::shared().localhostIdentity()};
    std::mutex mutex;
    std::string body;
    LoopbackRoute shape;
    LoopbackServer loopback;
    std::shared_ptr<DownloadManager> manager =
        DownloadManager::make(platform::HttpSessionConfiguration{std::nullopt, platform::PlainHttp::LoopbackOnly, std::nullopt});
    std::shared_ptr<OpenDataSegments> openSegments = std::make_shared<OpenDataSegments>();
    std::string directory;
    std::shared_ptr<DataCache> cache;

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(std::make_shared<NoQueueTransport>());
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(facade, queue, nullptr, nullptr);
    ScreenContainer screens{media};

    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<ui::UiDriver> driver;
};

} // namespace quoravel::test
