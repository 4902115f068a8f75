#include "ApplicationFixture.h"

#include "bridge/ReactBridge.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwavePlayer.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "queue/MiniPlayerView.h"
#include "records/StreamInfo.h"
#include "support/GeneratedAudio.h"
#include "support/LoopbackServer.h"
#include "views/FeedbackView.h"
#include "views/PlaybackFailureFeedback.h"
#include "views/PlayPauseButton.h"

#include <cstdlib>

namespace quoravel::test {
namespace {

using ButtonState = views::PlayPauseButton::State;

// The program as a listener meets it when its sound output can't open: the
// output setting names one that does not exist, and the player is the one
// the program's own assemblies make from that setting (libmpv, not a
// stand-in). A page plays a setwave; the mini player the page placed, the
// full player opened from it and the player's state must all say "not
// playing", and a toast says why.
class PlaybackFailureTest : public ApplicationFixture {
protected:
    PlaybackFailureTest() {
        if (const char* value = std::getenv(platform::MpvMediaPlayer::AudioOutputVariable))
            savedSetting = value;
        setenv(platform::MpvMediaPlayer::AudioOutputVariable, "no-such-output", 1);
        audio.route("GET", "/one.wav",
                    LoopbackRoute{.body = GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 4.0}),
                                  .contentType = "audio/wav"});
        server.route("GET", "/dj/one/", jsonRoute(clientSampleSetwave("/dj/one/", "https://" + host() + "/img")));
        server.route("POST", "/player/queue/update/", jsonRoute({{"last_modified", 2}}));
        server.route("GET", "/player/next/", jsonRoute({{"up_next", false}}));
    }
    ~PlaybackFailureTest() override {
        application.reset();
        if (savedSetting)
            setenv(platform::MpvMediaPlayer::AudioOutputVariable, savedSetting->c_str(), 1);
        else
            unsetenv(platform::MpvMediaPlayer::AudioOutputVariable);
    }

    void launchWithTheProgramsPlayer() {
        auto configuration = ApplicationFixture::configuration();
        configuration.makeMediaPlayer = nullptr; // the audio assembly's own, from the setting
        AppProperties::setCurrentAccessToken("t");
        application = std::make_unique<shell::ShellApplication>(std::move(configuration));
        application->container().required<bridge::ReactBridge>()->registerHandler(page);
        application->launch();
        driver = std::make_unique<ui::UiDriver>(application->window(), loop());
    }

    nlohmann::json playData() const {
        return {{"type", "play"},
                {"stream_info", StreamInfo(std::nullopt, platform::Url::parse(audio.url("/one.wav"))).jsonObject()},
                {"id", "1"},
                {"url", "/dj/one/"},
                {"situation", {{"page", "root"}}},
                {"play_seconds", 0},
                {"seek_restriction", "none"},
                {"soundexchange_restrictions_apply", false}};
    }

    std::shared_ptr<SetwavePlayer> player() { return application->container().required<SetwavePlayer>(); }
    AudioState state() { return player()->audioPlayer()->state(); }

    std::shared_ptr<queue::MiniPlayerView> miniPlayer() {
        auto title = driver->find("mini_player_title");
        if (!title)
            return nullptr;
        for (auto* view = title->superview(); view; view = view->superview())
            if (auto* bar = dynamic_cast<queue::MiniPlayerView*>(view))
                return std::static_pointer_cast<queue::MiniPlayerView>(bar->shared_from_this());
        return nullptr;
    }

    // A finger's tap on the real clock: down at the view's centre, a moment,
    // up, through the window's hit testing.
    bool tap(const platform::ui::View& view) {
        application->window()->layoutIfNeeded();
        const auto point = driver->centreOf(view);
        auto& dispatcher = driver->dispatcher();
        auto id = dispatcher.touchDown(point);
        if (!id)
            return false;
        const auto up = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        waitUntil([&] { return std::chrono::steady_clock::now() >= up; });
        dispatcher.touchUp(id, point);
        return true;
    }

    // The toast on the key window, once it shows.
    std::shared_ptr<views::FeedbackView> toastSaying(const std::string& identifier) {
        if (!waitForView(identifier))
            return nullptr;
        auto toast = views::FeedbackView::currentFeedbackView();
        if (!toast || toast->titleLabel()->accessibilityIdentifier() != identifier)
            return nullptr;
        return toast;
    }

    LoopbackServer audio;
    std::optional<std::string> savedSetting;
};

TEST_F(PlaybackFailureTest, outputCannotOpen_playerMiniAndFullPlayerAllSayNotPlaying_andAToastSaysWhy) {
    launchWithTheProgramsPlayer();
    ASSERT_TRUE(waitForView("root_page"));
    ASSERT_TRUE(waitForView("mini_player_title"));
    auto bar = miniPlayer();
    ASSERT_TRUE(bar);

    // The page plays, as its play buttons do.
    auto bridge = application->container().required<bridge::ReactBridge>();
    ASSERT_TRUE(bridge->handler("player_control")) << "the root page registers its handlers";
    bridge->dispatchToHandler("player_control", playData(), {});

    auto toast = toastSaying(views::PlaybackFailureFeedback::outputFailedIdentifier);
    ASSERT_TRUE(toast) << "no toast said why nothing plays";
    EXPECT_EQ(toast->titleLabel()->text(), "No Sound\nOutput");
    EXPECT_TRUE(toast->imageView()->image()) << "the error icon";
    EXPECT_EQ(state(), AudioState::Paused);
    ASSERT_TRUE(waitUntil([&] { return bar->playPauseButton()->state() == ButtonState::displayPlay; }))
        << "the mini player shows playing while nothing plays";

    // The full player, opened from the bar, agrees.
    ASSERT_TRUE(tap(*driver->find("mini_player_title")));
    ASSERT_TRUE(waitForView("full_player_play_pause_button"));
    auto fullButton = driver->find<views::PlayPauseButton>("full_player_play_pause_button");
    ASSERT_TRUE(fullButton);
    EXPECT_EQ(fullButton->state(), ButtonState::displayPlay);

    // Play there is another try: it fails the same way, says so again, and
    // every screen comes back to "not playing".
    ASSERT_TRUE(waitUntil([&] { return application->rootContainer()->presentedViewController() &&
                                       !application->rootContainer()->presentedViewController()->isBeingPresented(); }));
    ASSERT_TRUE(tap(*fullButton));
    ASSERT_TRUE(waitUntil([&] { return views::FeedbackView::currentFeedbackView() != toast; }, std::chrono::seconds(15)))
        << "the second try said nothing";
    EXPECT_TRUE(toastSaying(views::PlaybackFailureFeedback::outputFailedIdentifier));
    ASSERT_TRUE(waitUntil([&] { return state() == AudioState::Paused; }));
    EXPECT_EQ(fullButton->state(), ButtonState::displayPlay);
    EXPECT_EQ(bar->playPauseButton()->state(), ButtonState::displayPlay);
}

} // namespace
} // namespace quoravel::test
