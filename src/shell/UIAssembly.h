#pragma once

#include "bridge/BridgeFactories.h"
#include "platform/foundation/Url.h"
#include "platform/services/Assembly.h"
#include "queue/MiniPlayerPresenter.h"
#include "queue/QueueItemCell.h"
#include "queue/QueueViewController.h"
#include "shell/RootContainer.h"
#include "shell/ShellConfiguration.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class CacheInspectorViewController;
class CastScanner;
class CastViewController;
class DebugPlayerViewController;
class DebugViewController;
class DownloadManagerViewController;
class Setwave;
} // namespace quoravel
namespace quoravel::player {
class FullPlayerViewController;
class FullPlayerViewControllerDelegate;
class SectionListViewController;
} // namespace quoravel::player
namespace quoravel::bridge {
class ReactViewController;
class WebViewController;
} // namespace quoravel::bridge
namespace quoravel::platform::ui {
class Image;
}

namespace quoravel::shell {

// The screens and screen-level objects of the native side. Every factory
// service resolves what it needs from the container at each call, so each
// call makes a new screen over the shared services; a screen gets the
// factories of the screens it may open as plain arguments. The factories
// keep a reference to the container, which must outlive every screen they
// make (the application keeps it for the run). Main thread.
//
// Registered services (all per resolution unless said): the sixteen
// factories and objects below, `RootContainerHolder` (container scope) and,
// through the configuration's pending services, `CarPlayManager`.
class UIAssembly : public platform::Assembly {
public:
    using QueueFactory = queue::QueueViewControllerFactory;
    using SectionListFactory = std::function<std::shared_ptr<player::SectionListViewController>(std::shared_ptr<Setwave>)>;
    using SetwaveMenuFactory = bridge::SetwaveMenuViewControllerFactory;
    using CastFactory = std::function<std::shared_ptr<CastViewController>(std::shared_ptr<CastScanner>)>;
    // The artwork to start with (may be none) and the presenter to tell
    // (may be none); the full player keeps that delegate for its life.
    using FullPlayerFactory = std::function<std::shared_ptr<player::FullPlayerViewController>(
        std::shared_ptr<const platform::ui::Image>, std::shared_ptr<player::FullPlayerViewControllerDelegate>)>;
    using WebPageFactory = std::function<std::shared_ptr<bridge::WebViewController>(const platform::Url&)>;
    using DebugPlayerFactory = std::function<std::shared_ptr<DebugPlayerViewController>()>;
    // Gives none when the streaming cache's folder could not be made.
    using CacheInspectorFactory = std::function<std::shared_ptr<CacheInspectorViewController>()>;
    using DownloadManagerFactory = std::function<std::shared_ptr<DownloadManagerViewController>()>;
    using DebugFactory = std::function<std::shared_ptr<DebugViewController>()>;
    using ReactPageFactory = std::function<std::shared_ptr<bridge::ReactViewController>(
        const std::string& moduleName, std::optional<nlohmann::json> properties)>;
    using RootContainerFactory =
        std::function<std::shared_ptr<RootContainer>(std::optional<platform::Url>, RootContainerState)>;
    using QueueItemCellFactory = queue::QueueItemCellFactory;

    static constexpr const char* rootPageModule = "RootPage";

    explicit UIAssembly(std::shared_ptr<const ShellConfiguration> configuration)
        : configuration_(std::move(configuration)) {}
    void assemble(platform::Container& container) override;

private:
    std::shared_ptr<const ShellConfiguration> configuration_;
};

} // namespace quoravel::shell
