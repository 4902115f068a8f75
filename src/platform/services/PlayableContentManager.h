#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/MediaContentItem.h"
#include "platform/services/ServiceLog.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quoravel::platform {

// A place in the browse tree: the index of each level from the root; the
// empty path is the root.
using IndexPath = std::vector<int>;

// Gives the car its tree, level by level.
class PlayableContentDataSource {
public:
    virtual ~PlayableContentDataSource() = default;
    // Loads the children of the item at `path`; `completion` (once) with an
    // error when they can't be shown.
    virtual void beginLoadingChildItems(const IndexPath& path,
                                        std::function<void(std::optional<Error>)> completion) = 0;
    virtual int numberOfChildItems(const IndexPath& path) = 0;
    virtual std::shared_ptr<MediaContentItem> contentItem(const IndexPath& path) = 0;
};

// Starts playback of what the listener chose on the car.
class PlayableContentDelegate {
public:
    virtual ~PlayableContentDelegate() = default;
    virtual void initiatePlaybackOfContentItem(const IndexPath& path,
                                               std::function<void(std::optional<Error>)> completion) = 0;
};

// Stand-in for the car dashboard's playable-content manager. No car
// connects to a Linux desktop, so the car's side is driven by a test (or a
// later head-unit bridge) through `carLoadChildren`, `carNumberOfChildren`,
// `carItem`, `carPlay` and `carBrowse`. The app's side (reloads, update
// batches, play requests and their errors) is kept in memory and appended
// to "CarDashboard.log". Data source and delegate are held weakly. Main
// thread only.
class PlayableContentManager {
public:
    static PlayableContentManager& shared();

    void setDataSource(std::weak_ptr<PlayableContentDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    void setDelegate(std::weak_ptr<PlayableContentDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<PlayableContentDataSource> dataSource() const { return dataSource_.lock(); }
    std::shared_ptr<PlayableContentDelegate> delegate() const { return delegate_.lock(); }

    // The app's calls.
    void beginUpdates();
    void endUpdates();
    void reloadData();

    // The car's calls. A missing data source or delegate answers with
    // nothing, zero, or an error.
    void carLoadChildren(const IndexPath& path, std::function<void(std::optional<Error>)> completion);
    int carNumberOfChildren(const IndexPath& path);
    std::shared_ptr<MediaContentItem> carItem(const IndexPath& path);
    void carPlay(const IndexPath& path, std::function<void(std::optional<Error>)> completion);

    // A walk as the car shows it: the items under `path` (loaded first), to
    // `depth` levels of containers, depth first.
    struct Shown {
        IndexPath path;
        std::shared_ptr<MediaContentItem> item;
    };
    // Loads each level and waits for its completion by running the main
    // loop for up to `perLevel`; a level that does not finish in time is
    // shown as it is.
    std::vector<Shown> carBrowse(const IndexPath& path, int depth, std::chrono::milliseconds perLevel);

    int reloads() const { return reloads_; }
    int openBatches() const { return openBatches_; }
    int batchesClosed() const { return batchesClosed_; }
    std::filesystem::path logFile() const { return log_.path(); }
    void reset();

private:
    PlayableContentManager();
    void append(const nlohmann::json& entry) const;

    std::weak_ptr<PlayableContentDataSource> dataSource_;
    std::weak_ptr<PlayableContentDelegate> delegate_;
    int reloads_ = 0;
    int openBatches_ = 0;
    int batchesClosed_ = 0;
    ServiceLog log_;
};

} // namespace quoravel::platform
