#pragma once

#include "client/APICache.h"
#include "client/AppProperties.h"
#include "client/ClientFixture.h"
#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ViewController.h"
#include "records/RecordSamples.h"
#include "records/StreamScrambleKey.h"
#include "support/ScreenContainer.h"
#include "support/TestCertificates.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quoravel::test {

// A service route whose answers the test switches while it runs (the
// server answers on its own threads).
class SwitchedRoute {
public:
    explicit SwitchedRoute(nlohmann::json record) : record_(record.dump()) {}

    // The record for the next `count` requests, then refusals (500).
    void recordsThenRefuse(int count) { recordsLeft_ = count; }
    int refusals() const { return refusals_; }

    LoopbackRoute answer() {
        if (recordsLeft_.fetch_sub(1) > 0)
            return LoopbackRoute{.body = record_, .contentType = "application/json"};
        ++refusals_;
        return LoopbackRoute{.status = 500, .body = "{}", .contentType = "application/json"};
    }

private:
    std::string record_;
    std::atomic<int> recordsLeft_{1 << 20};
    std::atomic<int> refusals_{0};
};

// The program's own container (ScreenContainer: the eight assemblies, built
// as the program builds them, not launched) over the virtual clock: screens
// come from its factories and drive its shared player, whose media engine
// is a scripted one the test steps. The service hosts point at the loopback
// HTTPS server, a login is stored, and a key window shows what the test
// presents.
class ProgramFixture : public VirtualServiceFixture {
protected:
    ProgramFixture() {
        platform::ui::Screen::resetMain();
        platform::ui::Application::resetShared();
        // Start-up installs the stream key; the container is not launched here.
        EXPECT_TRUE(StreamScrambleKey::install(testScrambleKey));
        AppProperties::setCurrentAccessToken("token-1");
        // The shared API cache keeps the folder of the first test that used it.
        std::filesystem::create_directories(APICache::shared()->cachePath());
        server.route("POST", "/player/queue/update/", jsonRoute({{"last_modified", 2}}));
        server.route("GET", "/player/next/", jsonRoute({{"up_next", false}}));

        screens = std::make_unique<ScreenContainer>(media);
        player = screens->container().required<SetwavePlayer>();
        window = platform::ui::Window::create(platform::ui::Screen::main().bounds);
    }
    ~ProgramFixture() override {
        driver.reset();
        window.reset();
        player.reset();
        screens.reset();
        AppProperties::setCurrentAccessToken(std::nullopt);
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
    }

    // A key unique to this run, so the shared API cache holds nothing of
    // another test under it; its pictures have a path of their own too.
    static std::string uniqueKey(const std::string& stem) {
        static int counter = 0;
        return "/dj-one/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/";
    }
    std::string pictureStem(const std::string& key) const {
        return "https://" + host() + "/pics" + key.substr(0, key.size() - 1);
    }

    nlohmann::json setwaveJson(const std::string& key, const std::string& name, long long audioLength) {
        auto json = clientSampleSetwave(key, pictureStem(key));
        json["name"] = name;
        json["audio_length"] = audioLength;
        return json;
    }

    // A disk fault: a file stands where the key's folder in the API cache
    // would go, so nothing can be stored under the key and every look-up
    // goes to the service.
    static void blockCacheFolder(const std::string& key) {
        auto relative = APICache::relativeItemPath(key);
        ASSERT_TRUE(relative);
        const auto path = APICache::shared()->cachePath() / *relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "not a folder";
    }

    // Serves the record under its key through a route the test switches.
    std::shared_ptr<SwitchedRoute> serveSwitched(const nlohmann::json& record) {
        auto route = std::make_shared<SwitchedRoute>(record);
        server.route("GET", record["key"].get<std::string>(),
                     [route](const RecordedRequest&) { return route->answer(); });
        return route;
    }

    // Asks the program's player for the current entry's duration and waits
    // for the answer. Its look-up goes through the same client as the ones
    // the screens started before it, so once it is back theirs are too.
    SetwavePlayer::DurationResult awaitDuration() {
        auto got = std::make_shared<std::optional<SetwavePlayer::DurationResult>>();
        player->requestDuration([got](SetwavePlayer::DurationResult result) { *got = std::move(result); });
        EXPECT_TRUE(waitUntil([&] { return got->has_value(); }));
        drain();
        return got->value_or(std::unexpected(platform::Error("no answer", 0)));
    }

    // Makes the entry current in the program's queue, as a page's play does.
    std::shared_ptr<SetwaveListItem> playEntry(const std::string& key) {
        auto item = SetwaveListItem::make(
            StreamInfo(std::nullopt, platform::Url::parse("https://" + host() + "/audio" + key + "a.mp3")), "id" + key,
            key);
        player->setwaveList()->insertAsCurrentItem(item);
        return item;
    }

    std::size_t requestsTo(const std::string& method, const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.method == method && r.path == path;
        return n;
    }

    // Shows a plain page in the key window, from which screens are presented
    // as the program presents them over its root.
    std::shared_ptr<platform::ui::ViewController> showRoot() {
        root = std::make_shared<platform::ui::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::UiDriver>(window, loop());
        return root;
    }

    // Moves the clock and runs what the moves and the service's answers posted.
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
        window->layoutIfNeeded();
    }

    static std::shared_ptr<const platform::ui::Image> uiImage(int width, int height) {
        return platform::ui::Image::fromBitmap(testImage(width, height));
    }

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::unique_ptr<ScreenContainer> screens;
    std::shared_ptr<SetwavePlayer> player;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> root;
    std::unique_ptr<ui::UiDriver> driver;
};

} // namespace quoravel::test
