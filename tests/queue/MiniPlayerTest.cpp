#include "queue/MiniPlayerPresenter.h"
#include "queue/MiniPlayerView.h"
#include "queue/MiniScrubber.h"
#include "queue/QueueFixture.h"

#include "client/AppProperties.h"
#include "client/LifecycleImageFetcher.h"
#include "client/LifecycleRestClient.h"
#include "platform/ui/Label.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "player/FullPlayerViewController.h"
#include "shell/RootContainer.h"
#include "views/CrossFadeImageView.h"
#include "views/ScrollingLabel.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;
using queue::MiniPlayerView;
using ButtonState = views::PlayPauseButton::State;

// Bars made by the program's container and placed on a page, as page
// scripts place them, under the root container that the bar opens the full
// player from, for a listener who is logged in. The page is a plain one that
// records the links it is handed: the script page it stands for needs the
// whole runtime.
class MiniPlayerTest : public QueueFixture {
protected:
    MiniPlayerTest() {
        // Logged out, the full player's requests would log the listener out
        // and take it down.
        AppProperties::setCurrentAccessToken("token-1");
        shell::RootContainerServices services;
        services.makeRootPage = [this](const nlohmann::json&) -> std::shared_ptr<ViewController> { return page; };
        services.makeLoginScreen = [](std::function<void()>, std::function<void(const platform::Error&)>) {
            return std::make_shared<ViewController>();
        };
        services.openLinkOnPage = [this](ViewController&, const platform::Url& url) {
            openedUrls.push_back(url.absoluteString());
        };
        services.pushToPage = [](ViewController&, const nlohmann::json&) {};
        services.stopAndClearPlayer = [] {};
        services.syncQueue = [] {};
        services.forgetLogin = [] {};
        root = shell::RootContainer::create(shell::RootContainerState::Main, std::nullopt, std::move(services));
        screens.setRootContainer(root);
        show(root);
    }
    ~MiniPlayerTest() override {
        driver.reset();
        window.reset();
        root.reset();
        AppProperties::setCurrentAccessToken(std::nullopt);
    }

    std::shared_ptr<MiniPlayerView> placeBar() {
        auto bar = screens.miniPlayer();
        EXPECT_TRUE(bar);
        bar->setTranslatesAutoresizingMaskIntoConstraints(false);
        page->view()->addSubview(bar);
        layout::ConstraintBuilder(bar).left().install();
        layout::ConstraintBuilder(bar).right().install();
        layout::ConstraintBuilder(bar).bottom().install();
        settle(0.05);
        return bar;
    }
    // The full player the root container shows over the page, if any.
    std::shared_ptr<player::FullPlayerViewController> presentedFullPlayer() const {
        auto* presented = root->presentedViewController();
        return presented ? std::dynamic_pointer_cast<player::FullPlayerViewController>(presented->shared_from_this())
                         : nullptr;
    }
    static Color centreColour(const std::shared_ptr<const Image>& image) {
        return image ? image->pixel(image->pixelWidth() / 2, image->pixelHeight() / 2) : Color::clear();
    }
    static Color artworkColour(const MiniPlayerView& bar) { return centreColour(bar.artwork()); }
    static bool near(const Color& c, double r, double g, double b) {
        return std::abs(c.red - r) < 0.03 && std::abs(c.green - g) < 0.03 && std::abs(c.blue - b) < 0.03;
    }

    std::shared_ptr<ViewController> page = std::make_shared<ViewController>();
    std::shared_ptr<shell::RootContainer> root;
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
    serveSetwave("/dj-one/night-set/", "Night Set", "DJ One", "night", {200, 60, 40});
    // The full player's own artwork (another colour) is held back, so what
    // it shows at first can only be what the bar handed it.
    auto gate = std::make_shared<RouteGate>();
    LoopbackRoute blue;
    blue.body = pngOf(0, 0, 250);
    blue.contentType = "image/png";
    server.route("GET", "/pics/night/640.png", [gate, blue](const RecordedRequest&) {
        RouteGate::waitOn(gate);
        return blue;
    });
    setQueue({entry("/dj-one/night-set/", 1)}, 0);
    auto bar = placeBar();
    ASSERT_TRUE(waitUntil([&] { return near(artworkColour(*bar), 200 / 255.0, 60 / 255.0, 40 / 255.0); }));
    media->makeItemReady(3600);
    facade->play();
    settle(0.1);
    ASSERT_EQ(bar->playPauseButton()->state(), ButtonState::displayPause);

    ASSERT_TRUE(driver->tap(*bar->playPauseButton()));
    settle(0.1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(facade->state(), AudioState::Paused);
    EXPECT_EQ(bar->playPauseButton()->state(), ButtonState::displayPlay);

    ASSERT_TRUE(driver->tap(*bar->playPauseButton()));
    settle(0.1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_NE(facade->state(), AudioState::Paused);

    ASSERT_TRUE(driver->tap("mini_player_title"));
    settle(1.0);
    auto fullPlayer = presentedFullPlayer();
    ASSERT_TRUE(fullPlayer) << "the bar's tap opens the full player over the root container";
    EXPECT_TRUE(near(centreColour(fullPlayer->blurredBackgroundView()->image()), 200 / 255.0, 60 / 255.0, 40 / 255.0))
        << "the full player starts with the bar's artwork";
    gate->open();
}

TEST_F(MiniPlayerTest, bufferingButtonTap_doesNothing) {
    auto bar = placeBar();
    bar->applyAudioState(AudioState::PreparingToPlay);
    const auto before = media->rateRequests().size();
    ASSERT_TRUE(driver->tap(*bar->playPauseButton()));
    settle(0.1);
    EXPECT_EQ(media->rateRequests().size(), before);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(MiniPlayerTest, fullPlayerAsks_dismissal_andPathOpensOnAppInternalHost) {
    serveSetwave("/dj-one/night-set/", "Night Set", "DJ One", "night");
    setQueue({entry("/dj-one/night-set/", 1)}, 0);
    auto bar = placeBar();
    bar->tapped();
    settle(1.0);
    auto fullPlayer = presentedFullPlayer();
    ASSERT_TRUE(fullPlayer);
    // Its metadata tap asks for the setwave's page.
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        auto title = driver->find<views::ScrollingLabel>("full_player_title_label");
        return title && title->text() == "Night Set";
    }));
    ASSERT_TRUE(driver->tap("full_player_title_label"));
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        return !openedUrls.empty();
    }));
    settle(1.0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    ASSERT_EQ(openedUrls.size(), 1u);
    EXPECT_NE(openedUrls[0].find("localhost:" + std::to_string(server.port()) + "/dj-one/night-set/"),
              std::string::npos)
        << openedUrls[0];

    fullPlayer.reset();
    bar->tapped();
    settle(1.0);
    ASSERT_TRUE(presentedFullPlayer());
    ASSERT_TRUE(driver->tap("full_player_close_button"));
    settle(1.0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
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
