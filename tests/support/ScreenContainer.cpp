#include "support/ScreenContainer.h"

#include "debug/CacheInspectorViewController.h"
#include "debug/DebugPlayerViewController.h"
#include "debug/DebugViewController.h"
#include "debug/DownloadManagerViewController.h"
#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/services/Assembler.h"
#include "player/FullPlayerViewController.h"
#include "queue/MiniPlayerView.h"
#include "shell/RootContainerHolder.h"
#include "shell/ShellApplication.h"
#include "shell/UIAssembly.h"
#include "support/TestCertificates.h"

namespace quoravel::test {

ScreenContainer::ScreenContainer(std::shared_ptr<platform::MediaPlayer> media)
    : usageLog_(std::make_shared<AppLogger>(AppLogger::kFlushIntervalSeconds,
                                            std::make_shared<PreferencesPersister>(), nullptr)) {
    if (!media)
        media = std::make_shared<platform::ScriptedMediaPlayer>();
    shell::ShellConfiguration configuration;
    configuration.http.additionalCertificateAuthorities = TestCertificates::shared().authorityCertificate();
    configuration.makeMediaPlayer = [media] { return media; };
    configuration.externalReporting = shell::ShellConfiguration::ExternalReporting::Skip;
    configuration.usageLog = usageLog_;
    auto assembler = platform::Assembler::create(
        shell::ShellApplication::assemblies(std::make_shared<const shell::ShellConfiguration>(std::move(configuration))));
    if (!assembler)
        platform::fatalError("the screens' container could not be assembled: " + assembler.error().description);
    assembler_ = std::move(*assembler);
}

ScreenContainer::~ScreenContainer() = default;

platform::Container& ScreenContainer::container() { return assembler_->resolver(); }

std::shared_ptr<player::FullPlayerViewController> ScreenContainer::fullPlayer(
    std::shared_ptr<const platform::ui::Image> artwork,
    std::shared_ptr<player::FullPlayerViewControllerDelegate> delegate) {
    return (*container().required<shell::UIAssembly::FullPlayerFactory>())(std::move(artwork), std::move(delegate));
}

std::shared_ptr<queue::QueueViewController> ScreenContainer::queueScreen(
    std::shared_ptr<const platform::ui::Image> artwork) {
    return (*container().required<shell::UIAssembly::QueueFactory>())(std::move(artwork));
}

std::shared_ptr<queue::QueueItemCell> ScreenContainer::queueRow(std::weak_ptr<RestClient> restClient,
                                                               std::weak_ptr<ImageFetching> imageFetcher,
                                                               std::optional<std::string> reuseIdentifier) {
    return (*container().required<shell::UIAssembly::QueueItemCellFactory>())(
        std::move(restClient), std::move(imageFetcher), std::move(reuseIdentifier));
}

std::shared_ptr<queue::MiniPlayerView> ScreenContainer::miniPlayer() {
    return container().required<queue::MiniPlayerView>();
}

std::function<std::shared_ptr<DebugViewController>()> ScreenContainer::debugScreens() {
    return *container().required<shell::UIAssembly::DebugFactory>();
}

std::shared_ptr<DebugPlayerViewController> ScreenContainer::debugPlayer() {
    return (*container().required<shell::UIAssembly::DebugPlayerFactory>())();
}

std::shared_ptr<CacheInspectorViewController> ScreenContainer::cacheInspector() {
    return (*container().required<shell::UIAssembly::CacheInspectorFactory>())();
}

std::shared_ptr<DownloadManagerViewController> ScreenContainer::downloadManagerScreen() {
    return (*container().required<shell::UIAssembly::DownloadManagerFactory>())();
}

void ScreenContainer::setRootContainer(const std::shared_ptr<shell::RootContainer>& root) {
    container().required<shell::RootContainerHolder>()->setRootContainer(root);
}

} // namespace quoravel::test
