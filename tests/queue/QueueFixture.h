#pragma once

#include "client/APICache.h"
#include "client/PropertiesGenerator.h"
#include "client/QuoravelPlayer.h"
#include "client/RestClient.h"
#include "client/Settings.h"
#include "logging/LoggerTestSupport.h"
#include "logging/ReportingLogger.h"
#include "platform/graphics/Image.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ViewController.h"
#include "playback/AudioPlayer.h"
#include "playback/QueueSyncTransport.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "support/LoopbackServer.h"
#include "support/ScreenContainer.h"
#include "support/TestCertificates.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace quoravel::test {

// The queue's calls to the service, answered by the test: what the queue
// asked for stays pending until `answer` (the real queue then handles the
// reply as it would the service's).
class AnsweredQueueTransport : public QueueSyncTransport {
public:
    struct Call {
        Method method;
        std::string path;
        std::map<std::string, std::string> query;
        Reply reply;
    };
    void execute(Method method, const std::string& path, const std::map<std::string, std::string>& query,
                 std::optional<nlohmann::json>, Reply reply) override {
        calls.push_back({method, path, query, std::move(reply)});
    }
    // Answers the oldest pending call to `path`; false when there is none.
    bool answer(const std::string& path, std::optional<nlohmann::json> body) {
        for (auto it = calls.begin(); it != calls.end(); ++it) {
            if (it->path != path)
                continue;
            auto reply = std::move(it->reply);
            calls.erase(it);
            reply(std::move(body));
            return true;
        }
        return false;
    }
    std::deque<Call> calls;
};

// A gate a loopback route waits behind until the test opens it, so a reply
// can be made to arrive late. Shared, and each waiter holds its own
// reference through the wait: the server's thread may leave the wait after
// the test's body has ended, and the test sees its reply only through a
// socket, which orders nothing for the race checker.
class RouteGate {
public:
    static void waitOn(std::shared_ptr<RouteGate> gate) { gate->wait(); }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The queue screens over what they meet in the program: the program's own
// container, in which the real queue and player controller over a stepped
// media engine on the virtual clock stand for the shared ones, the
// service's setwave records and pictures on a loopback HTTPS server, the
// process's API cache emptied for each test, and a key window.
class QueueFixture : public LoggerFixture {
protected:
    QueueFixture() {
        platform::ui::Screen::resetMain();
        platform::ui::Application::resetShared();
        savedPlist = Settings::sharedInstance().plist();
        savedSession = RestClient::sessionConfiguration();
        RestClient::sessionConfiguration().additionalCertificateAuthorities =
            TestCertificates::shared().authorityCertificate();
        auto plist = savedPlist;
        const std::string host = "localhost:" + std::to_string(server.port());
        plist[Settings::serviceHostsKey] = {{"appInternal", host}, {"mobileWeb", host}, {"web", host}, {"api", host}};
        Settings::sharedInstance().setPlist(plist);
        QuoravelPlayer::initialise(std::make_shared<PropertiesGenerator>());
        // The screens keep records and pictures in the process's API cache,
        // which stays in the folder of the first test that used it: each test
        // starts it empty.
        std::filesystem::remove_all(cache->cachePath(), ignored);
        std::filesystem::create_directories(cache->cachePath(), ignored);
        screens.use<SetwavePlayer>(player);
        screens.use<SetwaveList>(queue);
        // The listener's queue at the service was read, and was empty: the
        // screens' changes go out as they are made.
        queue->handleQueueReply({{"current_index", 0}, {"last_modified", 0}, {"items", nlohmann::json::array()}});
        window = platform::ui::Window::create(platform::ui::Screen::main().bounds);
    }
    ~QueueFixture() override {
        // The screens in the window call into the container; they go first.
        driver.reset();
        window.reset();
        std::filesystem::remove_all(cache->cachePath(), ignored);
        Settings::sharedInstance().setPlist(savedPlist);
        RestClient::sessionConfiguration() = savedSession;
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
    }

    std::string pictureUrl(const std::string& stem, const std::string& file) const {
        return server.url("/pics/" + stem + "/" + file);
    }
    nlohmann::json picturesJson(const std::string& stem) const {
        return {{"small", pictureUrl(stem, "small.png")},    {"thumbnail", pictureUrl(stem, "thumb.png")},
                {"medium_mobile", pictureUrl(stem, "mm.png")}, {"medium", pictureUrl(stem, "m.png")},
                {"large", pictureUrl(stem, "l.png")},          {"320wx320h", pictureUrl(stem, "320.png")},
                {"extra_large", pictureUrl(stem, "xl.png")},   {"640wx640h", pictureUrl(stem, "640.png")}};
    }
    // The service's record of a setwave, with its pictures under /pics/<stem>/.
    nlohmann::json setwaveJson(const std::string& key, const std::string& name, const std::string& uploader,
                               const std::string& stem, long long length = 3600) const {
        return {{"description", ""},
                {"play_count", 1},
                {"key", key},
                {"created_time", "2016-03-07T09:05:02Z"},
                {"audio_length", length},
                {"name", name},
                {"url", "https://www.example.test" + key},
                {"tags", nlohmann::json::array()},
                {"sections", nlohmann::json::array()},
                {"pictures", picturesJson(stem)},
                {"favorited", false},
                {"reposted", false},
                {"is_listen_later", false},
                {"user",
                 {{"url", "https://www.example.test/u/"},
                  {"username", "u"},
                  {"name", uploader},
                  {"key", "/u/"},
                  {"pictures", picturesJson(stem + "-u")},
                  {"following", false},
                  {"follower_count", 3},
                  {"city", "Leeds"},
                  {"country", "UK"},
                  {"biog", ""},
                  {"is_current_user", false}}}};
    }
    // A solid picture of one colour as PNG bytes.
    static std::string pngOf(std::uint8_t r, std::uint8_t g, std::uint8_t b, int size = 16) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
            pixels[i + 3] = 255;
        }
        return *platform::Image::fromRgba(size, size, std::move(pixels))->pngData();
    }
    // Serves the record under its key and every picture size as a solid
    // colour.
    void serveSetwave(const std::string& key, const std::string& name, const std::string& uploader,
                      const std::string& stem, std::array<std::uint8_t, 3> colour = {200, 60, 40}) {
        LoopbackRoute record;
        record.body = setwaveJson(key, name, uploader, stem).dump();
        record.contentType = "application/json";
        server.route("GET", key, record);
        LoopbackRoute picture;
        picture.body = pngOf(colour[0], colour[1], colour[2]);
        picture.contentType = "image/png";
        for (const char* file : {"small.png", "thumb.png", "mm.png", "m.png", "l.png", "320.png", "xl.png", "640.png"})
            server.route("GET", "/pics/" + stem + "/" + file, picture);
    }
    std::size_t requestsTo(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& request : server.requests())
            if (request.path == path)
                ++n;
        return n;
    }

    // A queue entry with a stream the media engine can load; `named` fills
    // its display data so rows need no record.
    std::shared_ptr<SetwaveListItem> entry(const std::string& key, int id, bool named = false) {
        auto item = SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/" +
                                                                                        std::to_string(id) + ".mp3")),
                                          std::to_string(id), key);
        if (named) {
            item->setwaveName = "Entry " + std::to_string(id);
            item->userName = "DJ " + std::to_string(id);
        }
        return item;
    }
    // Sets the queue to `items` with `current` current, as the service's
    // queue reply would.
    void setQueue(std::vector<std::shared_ptr<SetwaveListItem>> items, long long current) {
        queue->list = std::move(items);
        queue->setCurrentIndex(current);
    }
    // Answers the queue's pending request for a suggestion after the
    // current entry.
    bool suggest(const std::string& key, int id) {
        return transport->answer(SetwaveList::kNextPath,
                                 nlohmann::json{{"up_next", true}, {"key", key}, {"id", id}, {"name", "Suggested"},
                                                {"user_name", "Someone"}});
    }

    void show(std::shared_ptr<platform::ui::ViewController> root) {
        window->setRootViewController(std::move(root));
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::UiDriver>(window, loop());
        settle(0.1);
    }
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
        window->layoutIfNeeded();
    }

    nlohmann::json savedPlist;
    platform::HttpSessionConfiguration savedSession;
    std::error_code ignored;
    LoopbackServer server{TestCertificates::shared().localhostIdentity()};
    std::shared_ptr<APICache> cache = APICache::shared();

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<AnsweredQueueTransport> transport = std::make_shared<AnsweredQueueTransport>();
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(transport);
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(facade, queue, nullptr, nullptr);
    ScreenContainer screens{media};

    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<ui::UiDriver> driver;
};

} // namespace quoravel::test
