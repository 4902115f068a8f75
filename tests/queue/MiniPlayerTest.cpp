#include "queue/MiniPlayerPresenter.h"
#include "queue/MiniPlayerView.h"
#include "queue/MiniScrubber.h"
#include "queue/QueueFixture.h"

#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "platform/ui/Label.h"
#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;
using queue::MiniPlayerView;
using ButtonState = views::PlayPauseButton::State;

// A page that places mini player bars, and a stand-in full player that
// records what the bar handed it.
class MiniPlayerTest : public QueueFixture {
protected:
    MiniPlayerTest() {
        environment.setwavePlayer = player;
        environment.apiCache = cache;
        environment.rootViewController = [this] { return page; };
        environment.fullPlayerFactory = [this](std::shared_ptr<const Image> artwork,
                                               queue::FullPlayerCallbacks callbacks) {
            ++fullPlayersMade;
            fullPlayerArtwork = artwork;
            fullPlayerCallbacks = std::move(callbacks);
            fullPlayer = std::make_shared<ViewController>();
            return fullPlayer;
        };
        environment.openUrlInCurrentPage = [this](const platform::Url& url) { openedUrls.push_back(url.absoluteString()); };
        show(page);
    }

    std::shared_ptr<MiniPlayerView> placeBar() {
        auto view = queue::miniPlayerViewFactory(environment)();
        auto bar = std::dynamic_pointer_cast<MiniPlayerView>(view);
        EXPECT_TRUE(bar);
        bar->setTranslatesAutoresizingMaskIntoConstraints(false);
        page->view()->addSubview(bar);
        layout::ConstraintBuilder(bar).left().install();
        layout::ConstraintBuilder(bar).right().install();
        layout::ConstraintBuilder(bar).bottom().install();
        settle(0.05);
        return bar;
    }
    static Color artworkColour(const MiniPlayerView& bar) {
        auto image = bar.artwork();
        return image ? image->pixel(image->pixelWidth() / 2, image->pixelHeight() / 2) : Color::clear();
    }
    static bool near(const Color& c, double r, double g, double b) {
        return std::abs(c.red - r) < 0.03 && std::abs(c.green - g) < 0.03 && std::abs(c.blue - b) < 0.03;
    }

    std::shared_ptr<ViewController> page = std::make_shared<ViewController>();
    queue::MiniPlayerEnvironment environment;
    int fullPlayersMade = 0;
    std::shared_ptr<const Image> fullPlayerArtwork;
    queue::FullPlayerCallbacks fullPlayerCallbacks;
    std::shared_ptr<ViewController> fullPlayer;
    std::vector<std::string> openedUrls;
};

TEST_F(MiniPlayerTest, newBar_showsPlaceholderEmptyLabelsAndPlay_untilFilled) {
    auto bar = placeBar();
    EXPECT_EQ(bar->artwork(), Image::named("Default Setwave"));
    EXPECT_EQ(bar->titleLabel()->text(), "");
    EXPECT_EQ(bar->uploaderLabel()->text(), "");
    EXPECT_EQ(bar->miniScrubber()->fraction(), 0);
    EXPECT_EQ(bar->playPauseButton()->state(), ButtonState::displayPlay);
    EXPECT_EQ(bar->frame().height(), MiniPlayerView::height);
    EXPECT_EQ(bar->artworkView()->frame().width(), 45);
    EXPECT_EQ(bar->titleLabel()->frame().midY(), 19.5);
    EXPECT_EQ(bar->uploaderLabel()->frame().midY(), 35);
    EXPECT_EQ(bar->uploaderLabel()->frame().width(), bar->titleLabel()->frame().width());
    EXPECT_EQ(driver->find("mini_player_title"), bar->titleLabel());
    EXPECT_EQ(driver->find("mini_player_uploader"), bar->uploaderLabel());
}

TEST_F(MiniPlayerTest, bar_followsPlayer_titleUploaderArtworkProgressAndState) {
    serveSetwave("/dj-one/night-set/", "Night Set", "DJ Öne", "night", {200, 60, 40});
    setQueue({entry("/dj-one/night-set/", 1)}, 0);
    auto bar = placeBar();
    ASSERT_TRUE(waitUntil([&] { return bar->titleLabel()->text() == "Night Set"; }));
    EXPECT_EQ(bar->uploaderLabel()->text(), "DJ ÖNE");
    EXPECT_EQ(bar->audioDuration(), 3600);
    ASSERT_TRUE(waitUntil([&] { return near(artworkColour(*bar), 200 / 255.0, 60 / 255.0, 40 / 255.0); }));

    media->makeItemReady(3600);
    facade->play();
    settle(0.1);
    EXPECT_EQ(bar->playPauseButton()->state(), ButtonState::displayPause);
    media->advanceClock(900);
    settle(1.1);
    EXPECT_NEAR(bar->miniScrubber()->fraction(), 0.25, 0.01);
    facade->pause();
    settle(0.1);
    EXPECT_EQ(bar->playPauseButton()->state(), ButtonState::displayPlay);
}

TEST_F(MiniPlayerTest, audioState_mapsToButton_emptyShowsPause) {
    auto bar = placeBar();
    const std::pair<AudioState, ButtonState> table[] = {
        {AudioState::Paused, ButtonState::displayPlay},
        {AudioState::PreparingToPause, ButtonState::displayPlay},
        {AudioState::PreparingToPlay, ButtonState::displayBuffering},
        {AudioState::Playing, ButtonState::displayPause},
        {AudioState::Empty, ButtonState::displayPause},
    };
    for (auto [audio, shown] : table) {
        bar->applyAudioState(audio);
        EXPECT_EQ(bar->playPauseButton()->state(), shown) << rawValue(audio);
    }
}

TEST_F(MiniPlayerTest, scrubber_clampsFraction_andDurationAloneDoesNotRedraw) {
    queue::MiniScrubber scrubber;
    struct Case {
        double duration, progress, fraction;
    };
    const Case cases[] = {{100, 50, 0.5}, {100, 150, 1}, {100, -5, 0}, {0, 0, 0}, {0, 5, 1}};
    for (const auto& c : cases) {
        scrubber.setDuration(c.duration);
        scrubber.setProgress(c.progress);
        EXPECT_EQ(scrubber.fraction(), c.fraction) << c.duration << " " << c.progress;
    }
    scrubber.setDuration(100);
    scrubber.setProgress(20);
    scrubber.setDuration(40);
    EXPECT_EQ(scrubber.fraction(), 0.2);
    scrubber.setProgress(20);
    EXPECT_EQ(scrubber.fraction(), 0.5);
}

TEST_F(MiniPlayerTest, uploaderIsUpperCased_titleKeepsItsCase) {
    auto bar = placeBar();
    bar->setTitle("Late Night Mix");
    bar->setUploader("dj straße");
    EXPECT_EQ(bar->titleLabel()->text(), "Late Night Mix");
    EXPECT_EQ(bar->uploaderLabel()->text(), "DJ STRASSE");
}

TEST_F(MiniPlayerTest, lateRecordOfEarlierEntry_isIgnored) {
    auto gate = std::make_shared<RouteGate>();
    LoopbackRoute slow;
    slow.body = setwaveJson("/slow/", "Slow One", "Slow", "slow").dump();
    slow.contentType = "application/json";
    server.route("GET", "/slow/", [gate, slow](const RecordedRequest&) {
        RouteGate::waitOn(gate);
        return slow;
    });
    serveSetwave("/fast/", "Fast One", "Fast", "fast");
    setQueue({entry("/slow/", 1), entry("/fast/", 2)}, 0);
    auto bar = placeBar();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/slow/") == 1; }));
    player->gotoNextSetwave();
    settle(0.1);
    ASSERT_TRUE(waitUntil([&] { return bar->titleLabel()->text() == "Fast One"; }));
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return bar->presenter()->restClient()->executingOperations().empty(); }));
    settle(0.1);
    EXPECT_EQ(bar->titleLabel()->text(), "Fast One");
}

TEST_F(MiniPlayerTest, lateArtworkOfEarlierEntry_isNotShown) {
    serveSetwave("/first/", "First", "One", "first", {250, 0, 0});
    serveSetwave("/second/", "Second", "Two", "second", {0, 0, 250});
    auto gate = std::make_shared<RouteGate>();
    LoopbackRoute red;
    red.body = pngOf(250, 0, 0);
    red.contentType = "image/png";
    for (const char* file : {"m.png", "l.png", "320.png", "xl.png", "640.png"})
        server.route("GET", std::string("/pics/first/") + file, [gate, red](const RecordedRequest&) {
            RouteGate::waitOn(gate);
            return red;
        });
    setQueue({entry("/first/", 1), entry("/second/", 2)}, 0);
    auto bar = placeBar();
    ASSERT_TRUE(waitUntil([&] { return bar->titleLabel()->text() == "First"; }));
    player->gotoNextSetwave();
    settle(0.1);
    ASSERT_TRUE(waitUntil([&] { return near(artworkColour(*bar), 0, 0, 250 / 255.0); }));
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() > 0 && requestsTo("/pics/first/l.png") +
                                                                     requestsTo("/pics/first/320.png") >= 1; }));
    settle(0.5);
    EXPECT_TRUE(near(artworkColour(*bar), 0, 0, 250 / 255.0));
}

TEST_F(MiniPlayerTest, emptyQueue_populateKeepsWhatTheBarShows) {
    auto bar = placeBar();
    bar->setTitle("Kept");
    bar->presenter()->populate();
    settle(0.1);
    EXPECT_EQ(bar->titleLabel()->text(), "Kept");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(MiniPlayerTest, playButtonTap_pausesWithoutOpeningTheFullPlayer_barTapOpensIt) {
    serveSetwave("/dj-one/night-set/", "Night Set", "DJ One", "night");
    setQueue({entry("/dj-one/night-set/", 1)}, 0);
    auto bar = placeBar();
    media->makeItemReady(3600);
    facade->play();
    settle(0.1);
    ASSERT_EQ(bar->playPauseButton()->state(), ButtonState::displayPause);

    ASSERT_TRUE(driver->tap(*bar->playPauseButton()));
    settle(0.1);
    EXPECT_EQ(fullPlayersMade, 0);
    EXPECT_EQ(facade->state(), AudioState::Paused);
    EXPECT_EQ(bar->playPauseButton()->state(), ButtonState::displayPlay);

    ASSERT_TRUE(driver->tap(*bar->playPauseButton()));
    settle(0.1);
    EXPECT_EQ(fullPlayersMade, 0);
    EXPECT_NE(facade->state(), AudioState::Paused);

    ASSERT_TRUE(driver->tap("mini_player_title"));
    settle(0.5);
    EXPECT_EQ(fullPlayersMade, 1);
    EXPECT_EQ(fullPlayerArtwork, bar->artwork());
    EXPECT_EQ(page->presentedViewController(), fullPlayer.get());
}

TEST_F(MiniPlayerTest, bufferingButtonTap_doesNothing) {
    auto bar = placeBar();
    bar->applyAudioState(AudioState::PreparingToPlay);
    const auto before = media->rateRequests().size();
    ASSERT_TRUE(driver->tap(*bar->playPauseButton()));
    settle(0.1);
    EXPECT_EQ(media->rateRequests().size(), before);
    EXPECT_EQ(fullPlayersMade, 0);
}

TEST_F(MiniPlayerTest, fullPlayerAsks_dismissal_andPathOpensOnAppInternalHost) {
    auto bar = placeBar();
    bar->tapped();
    settle(0.5);
    ASSERT_EQ(page->presentedViewController(), fullPlayer.get());
    fullPlayerCallbacks.requestToDisplayPath(*fullPlayer, "/dj-one/");
    settle(0.5);
    EXPECT_EQ(page->presentedViewController(), nullptr);
    ASSERT_EQ(openedUrls.size(), 1u);
    EXPECT_NE(openedUrls[0].find("localhost:" + std::to_string(server.port()) + "/dj-one/"), std::string::npos);

    bar->tapped();
    settle(0.5);
    ASSERT_EQ(page->presentedViewController(), fullPlayer.get());
    fullPlayerCallbacks.requestedDismissal(*fullPlayer);
    settle(0.5);
    EXPECT_EQ(page->presentedViewController(), nullptr);
    EXPECT_EQ(openedUrls.size(), 1u);
}

TEST_F(MiniPlayerTest, twoBars_haveTheirOwnPresenters_andReleasingABarReleasesItsPresenter) {
    serveSetwave("/dj-one/night-set/", "Night Set", "DJ One", "night");
    setQueue({entry("/dj-one/night-set/", 1)}, 0);
    auto first = placeBar();
    auto second = placeBar();
    EXPECT_NE(first->presenter(), second->presenter());
    ASSERT_TRUE(waitUntil([&] {
        return first->titleLabel()->text() == "Night Set" && second->titleLabel()->text() == "Night Set";
    }));
    std::weak_ptr<queue::MiniPlayerPresenter> presenter = second->presenter();
    second->removeFromSuperview();
    second.reset();
    EXPECT_TRUE(presenter.expired());
    media->makeItemReady(3600);
    facade->play();
    settle(1.1);
    EXPECT_EQ(first->playPauseButton()->state(), ButtonState::displayPause);
}

} // namespace
} // namespace quoravel::test
