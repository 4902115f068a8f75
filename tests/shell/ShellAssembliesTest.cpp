#include "ApplicationFixture.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataCache.h"
#include "Cache/DataCachePurger.h"
#include "Cache/DownloadData.h"
#include "Cache/DownloadManager.h"
#include "Cache/OpenDataSegments.h"
#include "Cache/ResourceLoader.h"
#include "bridge/ReactHandlerRegistrar.h"
#include "bridge/ReactViewController.h"
#include "client/APICache.h"
#include "client/ImageFetcher.h"
#include "client/SetwaveFetcher.h"
#include "debug/CacheInspectorViewController.h"
#include "debug/DebugPlayerViewController.h"
#include "debug/DebugViewController.h"
#include "debug/DownloadManagerViewController.h"
#include "logging/Logger.h"
#include "logging/ReportingLogger.h"
#include "playback/AudioPlayer.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwavePlayer.h"
#include "playback/SetwavePlayerManager.h"
#include "cast/AirPlayCastButton.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/services/AudioRoutes.h"
#include "player/FullPlayerViewController.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/controllers/TabBarController.h"
#include "queue/MiniPlayerView.h"
#include "queue/QueueItemCell.h"
#include "shell/AudioPlayerAssembly.h"
#include "shell/CacheAssembly.h"
#include "shell/PushNotificationsAssembly.h"
#include "shell/ReactAssembly.h"
#include "shell/RestClientAssembly.h"
#include "shell/RootContainerHolder.h"
#include "shell/CarPlayManager.h"
#include "shell/PushNotifications.h"
#include "shell/SetwavePlayerAssembly.h"
#include "shell/UIAssembly.h"
#include "shell/URLSessionAssembly.h"

#include <fstream>
#include <typeindex>

namespace quoravel::test {
namespace {

using platform::Container;
using shell::UIAssembly;

class RecordingCacheLogger : public Logger {
public:
    void recordError(const platform::Error& error) override { errors.push_back(error); }
    void recordError(const platform::Error& error, const std::optional<UserInfo>&) override { errors.push_back(error); }
    void logMessage(const std::string&) override {}
    std::vector<platform::Error> errors;
};

// The container of a built, not launched, application.
class ShellAssembliesTest : public ApplicationFixture {
protected:
    ShellAssembliesTest() { application = std::make_unique<shell::ShellApplication>(configuration()); }
    Container& c() { return application->container(); }

    // Resolves T twice and says whether both gave one object.
    template <class T>
    std::pair<std::string, bool> sameTwice() {
        auto first = c().resolve<T>();
        auto second = c().resolve<T>();
        EXPECT_TRUE(first && second) << platform::typeDisplayName(typeid(T));
        return {platform::typeDisplayName(typeid(T)), first && second && *first == *second};
    }
};

TEST_F(ShellAssembliesTest, assemblies_comeInTheirOrder) {
    auto assemblies = shell::ShellApplication::assemblies(std::make_shared<shell::ShellConfiguration>());
    const std::type_index expected[] = {typeid(shell::URLSessionAssembly),    typeid(shell::RestClientAssembly),
                                        typeid(shell::CacheAssembly),         typeid(shell::AudioPlayerAssembly),
                                        typeid(shell::SetwavePlayerAssembly), typeid(shell::ReactAssembly),
                                        typeid(shell::PushNotificationsAssembly), typeid(shell::UIAssembly)};
    ASSERT_EQ(assemblies.size(), std::size(expected));
    for (std::size_t i = 0; i < assemblies.size(); ++i)
        EXPECT_EQ(std::type_index(typeid(*assemblies[i])), expected[i]) << i;
}

TEST_F(ShellAssembliesTest, everyService_resolves_sharedOnesOnceOthersAnew) {
    const std::pair<std::string, bool> shared[] = {
        sameTwice<RestClient>(),        sameTwice<SetwaveFetcher>(),  sameTwice<ImageFetcher>(),
        sameTwice<APICache>(),          sameTwice<OpenDataSegments>(), sameTwice<DataCache>(),
        sameTwice<DownloadManager>(),   sameTwice<AudioPlayer>(),      sameTwice<SetwaveList>(),
        sameTwice<SetwavePlayer>(),     sameTwice<SetwavePlayerManager>(), sameTwice<bridge::ReactBridge>(),
        sameTwice<shell::RootContainerHolder>(), sameTwice<shell::PushNotifications>(),
        sameTwice<shell::CarPlayManager>()};
    for (const auto& [name, same] : shared)
        EXPECT_TRUE(same) << name << " is made once";
    const std::pair<std::string, bool> fresh[] = {
        sameTwice<DownloadData::Factory>(),  sameTwice<DataCachePurger>(),
        sameTwice<ResourceLoader::Factory>(), sameTwice<ReportingLogger>(),
        sameTwice<bridge::ReactHandlerRegistrar>(), sameTwice<queue::MiniPlayerPresenter>(),
        sameTwice<queue::MiniPlayerView>(),  sameTwice<UIAssembly::QueueFactory>(),
        sameTwice<UIAssembly::SectionListFactory>(), sameTwice<UIAssembly::SetwaveMenuFactory>(),
        sameTwice<UIAssembly::CastFactory>(), sameTwice<UIAssembly::FullPlayerFactory>(),
        sameTwice<UIAssembly::WebPageFactory>(), sameTwice<UIAssembly::DebugPlayerFactory>(),
        sameTwice<UIAssembly::CacheInspectorFactory>(), sameTwice<UIAssembly::DownloadManagerFactory>(),
        sameTwice<UIAssembly::DebugFactory>(), sameTwice<UIAssembly::ReactPageFactory>(),
        sameTwice<UIAssembly::RootContainerFactory>(), sameTwice<UIAssembly::QueueItemCellFactory>()};
    for (const auto& [name, same] : fresh)
        EXPECT_FALSE(same) << name << " is made per resolution";
}

// The streaming cache's downloads are ephemeral: the deployment's trust, no
// URL cache, whatever the shared one keeps.
TEST_F(ShellAssembliesTest, sessionConfiguration_isEphemeral_withTheDeploymentsTrust) {
    auto made = c().required<platform::HttpSessionConfiguration>();
    EXPECT_EQ(made->urlCacheUse, platform::UrlCacheUse::None);
    EXPECT_FALSE(made->urlCache);
    EXPECT_EQ(made->additionalCertificateAuthorities, configuration().http.additionalCertificateAuthorities);
}

TEST_F(ShellAssembliesTest, playerServices_shareOneQueueFacadeAndFetchers) {
    auto player = c().required<SetwavePlayer>();
    EXPECT_EQ(player->setwaveList(), c().required<SetwaveList>());
    auto fetcher = c().required<SetwaveFetcher>();
    EXPECT_EQ(fetcher->cache(), APICache::shared()) << "the fetcher works on the process's API cache";
    EXPECT_NE(c().required<APICache>(), APICache::shared()) << "the container's API cache is its own";
    // The streaming cache sits in the home's Documents.
    EXPECT_EQ(std::filesystem::path(c().required<DataCache>()->directoryPath()),
              std::filesystem::path(DataCache::defaultDirectoryPath()));
    EXPECT_TRUE(std::filesystem::is_directory(platform::Paths::documentsDirectory() / "DEFAULT_DATA_CACHE"));
    auto logger = c().required<ReportingLogger>();
    EXPECT_EQ(logger->minimumPlayLength(), 3);
}

TEST_F(ShellAssembliesTest, screenFactories_makeNewScreensOverTheSharedPlayer) {
    auto player = c().required<SetwavePlayer>();
    auto fullPlayers = c().required<UIAssembly::FullPlayerFactory>();
    auto one = (*fullPlayers)(nullptr, nullptr);
    auto two = (*fullPlayers)(nullptr, nullptr);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two);

    auto bar = c().required<queue::MiniPlayerView>();
    auto otherBar = application->createMiniPlayer();
    ASSERT_TRUE(bar && otherBar);
    EXPECT_NE(bar, otherBar);
    auto presenter = c().required<queue::MiniPlayerPresenter>();
    EXPECT_EQ(presenter->setwavePlayer(), player);

    auto pages = c().required<UIAssembly::ReactPageFactory>();
    auto first = (*pages)("RootPage", std::nullopt);
    auto second = (*pages)("RootPage", nlohmann::json{{"deep_link_url", "x"}});
    EXPECT_NE(first, second);
    EXPECT_EQ(first->bridge(), second->bridge()) << "one runtime for the run";
    EXPECT_EQ(c().required<bridge::ReactHandlerRegistrar>()->bridge(), first->bridge())
        << "handlers go to the bridge the pages talk to";

    auto cells = c().required<UIAssembly::QueueItemCellFactory>();
    auto rest = c().required<RestClient>();
    auto images = c().required<ImageFetcher>();
    auto cell = (*cells)(rest, images, std::string("cell"));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "cell");
}

// Every full player makes its own route button over the run's one route
// model; the first player going must not leave the second one deaf.
TEST_F(ShellAssembliesTest, fullPlayers_olderOneGoing_leavesTheNewerRouteButtonFollowingTheRoutes) {
    std::shared_ptr<platform::MpvMediaPlayer> mpv;
    auto made = configuration();
    made.makeMediaPlayer = [&mpv]() -> std::shared_ptr<platform::MediaPlayer> {
        platform::MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        mpv = platform::MpvMediaPlayer::create(options);
        mpv->simulateAudioDeviceList({{"auto", "Autoselect device"}});
        return mpv;
    };
    application = std::make_unique<shell::ShellApplication>(std::move(made));
    auto routes = c().required<platform::AudioRoutes>();
    ASSERT_TRUE(mpv);
    auto fullPlayers = c().required<UIAssembly::FullPlayerFactory>();
    auto older = (*fullPlayers)(nullptr, nullptr);
    auto newer = (*fullPlayers)(nullptr, nullptr);
    auto routeButton = [](player::FullPlayerViewController& screen) {
        return screen.view()->viewWithAccessibilityIdentifier(AirPlayCastButton::routeButtonIdentifier);
    };
    ASSERT_TRUE(routeButton(*older) && routeButton(*newer));
    std::weak_ptr<platform::ui::View> newerButton = routeButton(*newer);
    EXPECT_EQ(newerButton.lock()->alpha(), 0.0) << "no other output yet";

    older.reset();
    ASSERT_TRUE(routes->onChange) << "the newer player's button still listens";
    mpv->simulateAudioDeviceList({{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}});
    EXPECT_TRUE(waitUntil([&] { return newerButton.lock() && newerButton.lock()->alpha() == 1.0; }))
        << "the newer player's route button appears with the new output";
}

TEST_F(ShellAssembliesTest, debugScreen_eachCallHasThreeNewTabs) {
    auto debug = c().required<UIAssembly::DebugFactory>();
    auto one = (*debug)();
    auto two = (*debug)();
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->debugPlayerViewController(), two->debugPlayerViewController());
    EXPECT_NE(one->cacheInspectorViewController(), two->cacheInspectorViewController());
    EXPECT_NE(one->downloadManagerViewController(), two->downloadManagerViewController());
    ASSERT_TRUE(one->cacheInspectorViewController());
    one->view();
    EXPECT_EQ(one->viewControllers().size(), 3u);
}

TEST_F(ShellAssembliesTest, unwritableCacheFolder_isReported_andTheDebugScreenGoesWithoutItsTab) {
    // A file where the cache's folder should be: the folder can't be made.
    auto documents = platform::Paths::documentsDirectory();
    std::ofstream(documents / "DEFAULT_DATA_CACHE") << "not a folder";
    auto logger = std::make_shared<RecordingCacheLogger>();
    CacheSettings::setLogger(logger);

    EXPECT_FALSE(c().resolve<DataCache>());
    auto debug = (*c().required<UIAssembly::DebugFactory>())();
    ASSERT_TRUE(debug);
    EXPECT_FALSE(debug->cacheInspectorViewController());
    debug->view();
    EXPECT_EQ(debug->viewControllers().size(), 2u) << "the player and download tabs remain";
    EXPECT_EQ(logger->errors.size(), 1u);
    CacheSettings::setLogger(nullptr);
}

} // namespace
} // namespace quoravel::test
