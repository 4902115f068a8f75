#pragma once

#include "platform/services/Container.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class AppLogger;
class CacheInspectorViewController;
class DebugPlayerViewController;
class DebugViewController;
class DownloadManagerViewController;
class ImageFetching;
class RestClient;
} // namespace quoravel
namespace quoravel::platform {
class Assembler;
class MediaPlayer;
} // namespace quoravel::platform
namespace quoravel::platform::ui {
class Image;
class ViewController;
} // namespace quoravel::platform::ui
namespace quoravel::player {
class FullPlayerViewController;
class FullPlayerViewControllerDelegate;
} // namespace quoravel::player
namespace quoravel::queue {
class MiniPlayerView;
class QueueItemCell;
class QueueViewController;
} // namespace quoravel::queue
namespace quoravel::shell {
class RootContainer;
}

namespace quoravel::test {

// The program's dependency container for screen tests: the application's
// own eight assemblies, in their order, over a headless configuration (the
// test authority trusted, the test's media engine, no hosted reporters, a
// usage log of its own). A test hands it the shared services it steps (the
// player controller over a scripted engine, the streaming cache in its temp
// home) with `use`, and then gets its screens the way the program does: from
// the registered factories, never from a maker of its own. Declares little,
// so a test file that includes it does not compile the whole shell.
//
// Main thread. The screens it makes call back into the container: drop them
// (the window that shows them) before the container.
class ScreenContainer {
public:
    // `media`: the engine the container's audio player would use; none: a
    // scripted engine.
    explicit ScreenContainer(std::shared_ptr<platform::MediaPlayer> media = nullptr);
    ~ScreenContainer();
    ScreenContainer(const ScreenContainer&) = delete;
    ScreenContainer& operator=(const ScreenContainer&) = delete;

    platform::Container& container();

    // Every later resolution of the service T gives `service`.
    template <class T>
    void use(std::shared_ptr<T> service) {
        container().registerFactory<T>([service](platform::Container&) { return service; });
    }

    // Made through the registered factories, as the program makes them.
    // The full player: its artwork to start with (may be none) and the
    // presenter it tells (may be none), as the mini player's presenter
    // hands them over.
    std::shared_ptr<player::FullPlayerViewController> fullPlayer(
        std::shared_ptr<const platform::ui::Image> artwork = nullptr,
        std::shared_ptr<player::FullPlayerViewControllerDelegate> delegate = nullptr);
    // The queue screen as the full player's queue button makes it.
    std::shared_ptr<queue::QueueViewController> queueScreen(std::shared_ptr<const platform::ui::Image> artwork);
    // A queue row as the queue screen makes its rows.
    std::shared_ptr<queue::QueueItemCell> queueRow(std::weak_ptr<RestClient> restClient,
                                                   std::weak_ptr<ImageFetching> imageFetcher,
                                                   std::optional<std::string> reuseIdentifier);
    // A mini player bar, as a page script places one.
    std::shared_ptr<queue::MiniPlayerView> miniPlayer();
    // The debug screen's factory, as the "show_debug" handler receives it.
    std::function<std::shared_ptr<DebugViewController>()> debugScreens();
    // The debug screen's tabs, one at a time, as it makes them; the
    // inspector is none without a streaming cache.
    std::shared_ptr<DebugPlayerViewController> debugPlayer();
    std::shared_ptr<CacheInspectorViewController> cacheInspector();
    std::shared_ptr<DownloadManagerViewController> downloadManagerScreen();
    // Where the mini player finds the controller it presents from; the
    // application sets it at launch.
    void setRootContainer(const std::shared_ptr<shell::RootContainer>& root);

    const std::shared_ptr<AppLogger>& usageLog() const { return usageLog_; }

private:
    std::shared_ptr<AppLogger> usageLog_;
    std::unique_ptr<platform::Assembler> assembler_;
};

} // namespace quoravel::test
