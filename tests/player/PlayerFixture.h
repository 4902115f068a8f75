#pragma once

#include "client/APICache.h"
#include "player/FullPlayerViewController.h"
#include "player/SectionListViewController.h"
#include "platform/ui/controllers/ViewController.h"
#include "client/AppProperties.h"
#include "client/RestClient.h"
#include "client/SetwaveFetcher.h"
#include "client/ClientFixture.h"
#include "logging/LoggerTestSupport.h"
#include "logging/AppLogger.h"
#include "logging/ReportingLogger.h"
#include "playback/AudioPlayer.h"
#include "playback/QueueSyncTransport.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Preferences.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "records/Setwave.h"
#include "support/ScreenContainer.h"
#include "support/ui/UiDriver.h"
#include "views/FeedbackView.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::test {

class NoQueueSync : public QueueSyncTransport {
public:
    void execute(Method, const std::string&, const std::map<std::string, std::string>&, std::optional<nlohmann::json>,
                 Reply) override {}
};

// The selected audio player, stepped by the test: its state and position are
// set outright and announced the way a real player announces them, and the
// play, pause and seek calls it gets are recorded.
class SteppedAudioPlayer : public ReportingAudioPlayer {
public:
    const std::string& StateDidChangeNotificationName() const override { return stateName; }
    const std::string& DidProgressNotificationName() const override { return progressName; }
    const std::string& DidFinishPlayingNotificationName() const override { return finishName; }
    const std::string& ErrorNotificationName() const override { return errorName; }
    AudioState state() const override { return state_; }
    long long progress() const override { return progress_; }
    long long duration() const override { return duration_; }
    std::optional<AudioInfo> audioInfo() const override { return std::nullopt; }
    void play() override { calls.push_back("play"); }
    void pause() override { calls.push_back("pause"); }
    void seekTo(long long seconds) override { seeks.push_back(seconds); }
    void load(const StreamInfo&, const std::string&, const std::string&, long long, const nlohmann::json::object_t&,
              bool) override {}
    void clear() override {}

    void setState(AudioState state) {
        state_ = state;
        platform::NotificationCenter::defaultCenter().post(stateName, this);
    }
    void setProgress(long long seconds) {
        progress_ = seconds;
        platform::NotificationCenter::defaultCenter().post(progressName, this);
    }
    void setDuration(long long seconds) { duration_ = seconds; }

    std::vector<std::string> calls;
    std::vector<long long> seeks;

private:
    std::string stateName = "SteppedAudioPlayerStateDidChange";
    std::string progressName = "SteppedAudioPlayerDidProgress";
    std::string finishName = "SteppedAudioPlayerDidFinish";
    std::string errorName = "SteppedAudioPlayerError";
    AudioState state_ = AudioState::Paused;
    long long progress_ = 0;
    long long duration_ = 0;
};

// The full player's world: the loopback service with the service hosts
// pointed at it and a stored login, the play queue and player controller
// over a stepped audio player, a key window, and the virtual clock. The
// full player and every screen it opens (the queue, the tracklist sheet,
// the header's route and cast pair) come from the program's own container,
// in which the fixture's queue and player stand for the shared ones.
class PlayerFixture : public ServiceFixtureBase<LoggerFixture> {
protected:
    PlayerFixture() {
        platform::ui::Screen::resetMain();
        platform::ui::Application::resetShared();
        // The shared API cache keeps the folder of the first test that used
        // it; make sure it is there.
        std::filesystem::create_directories(APICache::shared()->cachePath());
        AppProperties::setCurrentAccessToken("token-1");
        platform::Preferences::standard().remove(AppProperties::soundExchangeKey);
        server.route("GET", "/pics/640.jpg",
                     LoopbackRoute{.body = *testImage(64, 64).jpegData(0.9), .contentType = "image/jpeg"});
        for (const char* size : {"small", "thumb", "mm", "m", "l", "320", "xl"})
            server.route("GET", std::string("/pics/") + size + ".jpg",
                         LoopbackRoute{.body = *testImage(16, 16).jpegData(0.9), .contentType = "image/jpeg"});
        player->castToPlayer(audio);
        screens.use<SetwavePlayer>(player);
        screens.use<SetwaveList>(queue);
        window = platform::ui::Window::create(platform::ui::Screen::main().bounds);
    }
    ~PlayerFixture() override {
        views::FeedbackView::killCurrentFeedbackView();
        // The screens call into the container; they go first.
        driver.reset();
        presenter.reset();
        window.reset();
        AppProperties::setCurrentAccessToken("");
        platform::Preferences::standard().remove(AppProperties::soundExchangeKey);
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
    }

    // The accessibility identifier of the toast on screen; empty for none.
    static std::string toastIdentifier() {
        auto toast = views::FeedbackView::currentFeedbackView();
        return toast && !toast->isHidden() && toast->superview() ? toast->titleLabel()->accessibilityIdentifier() : "";
    }

    // A key unique to this run, so the shared API cache holds nothing of
    // another test under it.
    std::string uniqueKey(const std::string& stem) {
        static int counter = 0;
        return "/dj-one/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/";
    }

    nlohmann::json setwaveJson(const std::string& key, const std::string& name = "Night Set") {
        auto json = clientSampleSetwave(key, "https://" + host() + "/pics");
        json["name"] = name;
        return json;
    }

    static nlohmann::json track(int position, std::optional<int> start, const std::string& name,
                                const std::string& artist) {
        nlohmann::json section = {{"section_type", "track"},
                                  {"position", position},
                                  {"track",
                                   {{"name", name},
                                    {"url", "https://www.example.test/track/"},
                                    {"key", "/track/" + std::to_string(position) + "/"},
                                    {"slug", "t"},
                                    {"artist",
                                     {{"name", artist},
                                      {"url", "https://www.example.test/artist/"},
                                      {"slug", "a"},
                                      {"key", "/artist/"}}}}}};
        if (start)
            section["start_time"] = *start;
        return section;
    }
    static nlohmann::json chapter(int position, std::optional<int> start, const std::string& name) {
        nlohmann::json section = {{"section_type", "chapter"}, {"position", position}, {"chapter", name}};
        if (start)
            section["start_time"] = *start;
        return section;
    }

    // Serves the setwave under its key and returns the record.
    std::shared_ptr<Setwave> serve(const nlohmann::json& json) {
        server.route("GET", json["key"].get<std::string>(), jsonRoute(json));
        auto setwave = Setwave::fromJson(json);
        EXPECT_TRUE(setwave.has_value());
        return setwave ? *setwave : nullptr;
    }

    std::shared_ptr<SetwaveListItem> item(const std::string& key,
                                          SeekRestriction restriction = SeekRestriction::None) {
        return SetwaveListItem::make(StreamInfo(std::nullopt, platform::Url::parse("https://" + host() + "/audio.mp3")),
                                     "id" + key, key, {}, restriction, std::nullopt, std::nullopt,
                                     std::nullopt, false);
    }

    void setQueue(std::vector<std::shared_ptr<SetwaveListItem>> items, long long current = 0) {
        queue->list = std::move(items);
        queue->setCurrentIndex(current);
    }

    std::size_t requestsTo(const std::string& method, const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.method == method && r.path == path;
        return n;
    }

    // Turns the loop until `condition` holds (the service answers on its own
    // threads); fails the test at the deadline.
    void await(const std::function<bool()>& condition) { EXPECT_TRUE(waitUntil(condition)); }

    // Stands for the mini player's presenter: keeps what the screen asks of it.
    class Presenter : public platform::ui::ViewController, public player::FullPlayerViewControllerDelegate {
    public:
        void fullPlayerViewControllerRequestedDismissal(player::FullPlayerViewController&) override { ++dismissals; }
        void fullPlayerViewControllerRequestToDisplayPath(player::FullPlayerViewController&,
                                                          const std::string& path) override {
            paths.push_back(path);
        }
        int dismissals = 0;
        std::vector<std::string> paths;
    };
    // Hands the screen's requests on to the presenter, as the mini player's
    // own delegate does. The full player keeps its delegate for as long as
    // it lives, so the presenter, which keeps the player it presents, would
    // hold itself and the player alive past the test.
    class PresenterDelegate : public player::FullPlayerViewControllerDelegate {
    public:
        explicit PresenterDelegate(std::weak_ptr<Presenter> presenter) : presenter_(std::move(presenter)) {}
        void fullPlayerViewControllerRequestedDismissal(player::FullPlayerViewController& screen) override {
            if (auto presenter = presenter_.lock())
                presenter->fullPlayerViewControllerRequestedDismissal(screen);
        }
        void fullPlayerViewControllerRequestToDisplayPath(player::FullPlayerViewController& screen,
                                                          const std::string& path) override {
            if (auto presenter = presenter_.lock())
                presenter->fullPlayerViewControllerRequestToDisplayPath(screen, path);
        }

    private:
        std::weak_ptr<Presenter> presenter_;
    };

    // Presents the program's full player over a presenter in the key window,
    // as the mini player does, and lets its first fetches land.
    std::shared_ptr<player::FullPlayerViewController> presentPlayer(bool waitForContent = true) {
        presenter = std::make_shared<Presenter>();
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
        auto screen = screens.fullPlayer(nullptr, std::make_shared<PresenterDelegate>(presenter));
        presenter->present(screen, platform::ui::Animated::No);
        driver = std::make_unique<ui::UiDriver>(window, loop());
        advanceSeconds(0.1);
        window->layoutIfNeeded();
        if (waitForContent) {
            std::weak_ptr<player::FullPlayerViewController> weak = screen;
            await([weak] {
                auto s = weak.lock();
                return s && s->artworkView()->mainItem() && s->artworkView()->mainItem()->artwork();
            });
            advanceSeconds(0.6);
            window->layoutIfNeeded();
        }
        return screen;
    }

    std::shared_ptr<Presenter> presenter;
    std::unique_ptr<ui::UiDriver> driver;

    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<SetwaveList> queue = std::make_shared<SetwaveList>(std::make_shared<NoQueueSync>());
    std::shared_ptr<RestClient> client = std::make_shared<RestClient>();
    std::shared_ptr<SetwaveFetcher> playerFetcher = std::make_shared<SetwaveFetcher>(APICache::shared(), client);
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(facade, queue, playerFetcher, nullptr);
    std::shared_ptr<SteppedAudioPlayer> audio = std::make_shared<SteppedAudioPlayer>();
    ScreenContainer screens{media};
    std::shared_ptr<platform::ui::Window> window;
};

} // namespace quoravel::test
