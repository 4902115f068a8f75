/*
 * Passes the car's requests to whatever data source and delegate the app has registered, and
 * writes the app's updates and the outcomes of those requests to a log. Loading and playback are
 * asynchronous: the request is logged first, then handed over, and its outcome is logged before
 * the caller's completion runs. Child counts and items are plain reads that leave no log entry.
 * The browse walk is built from the same load, count and item calls, running the main loop while
 * it waits.
 */
#include "platform/services/PlayableContentManager.h"

#include "platform/foundation/RunLoop.h"

#include <cstdio>

namespace quoravel::platform {

namespace {
constexpr const char* kContentErrorDomain = "com.quoravel.platform.PlayableContentManager";
}

PlayableContentManager::PlayableContentManager() : log_("CarDashboard.log") {}

PlayableContentManager& PlayableContentManager::shared() {
    static PlayableContentManager instance;
    return instance;
}

void PlayableContentManager::append(const nlohmann::json& entry) const {
    if (auto written = log_.append(entry); !written)
        std::fprintf(stderr, "PlayableContentManager: %s\n", written.error().text().c_str());
}

void PlayableContentManager::beginUpdates() {
    ++openBatches_;
    append({{"kind", "begin_updates"}});
}

void PlayableContentManager::endUpdates() {
    // An end without a matching begin changes neither counter, so openBatches_ never drops below
    // zero; the call is logged all the same.
    if (openBatches_ > 0) {
        --openBatches_;
        ++batchesClosed_;
    }
    append({{"kind", "end_updates"}});
}

void PlayableContentManager::reloadData() {
    ++reloads_;
    append({{"kind", "reload_data"}});
}

void PlayableContentManager::carLoadChildren(const IndexPath& path,
                                             std::function<void(std::optional<Error>)> completion) {
    append({{"kind", "load_children"}, {"path", path}});
    // The locked pointer keeps the source alive until this call returns, even if the app drops its
    // own reference meanwhile.
    auto source = dataSource_.lock();
    if (!source) {
        if (completion)
            completion(Error(kContentErrorDomain, 1, "no data source"));
        return;
    }
    source->beginLoadingChildItems(path, [this, path, completion = std::move(completion)](std::optional<Error> error) {
        nlohmann::json entry{{"kind", "children_loaded"}, {"path", path}};
        if (error)
            entry["error"] = {{"domain", error->domain}, {"code", error->code}};
        // Logging comes before the completion because the error is moved away there, and because
        // anything the completion logs should follow this entry.
        append(entry);
        if (completion)
            completion(std::move(error));
    });
}

int PlayableContentManager::carNumberOfChildren(const IndexPath& path) {
    auto source = dataSource_.lock();
    return source ? source->numberOfChildItems(path) : 0;
}

std::shared_ptr<MediaContentItem> PlayableContentManager::carItem(const IndexPath& path) {
    auto source = dataSource_.lock();
    return source ? source->contentItem(path) : nullptr;
}

void PlayableContentManager::carPlay(const IndexPath& path, std::function<void(std::optional<Error>)> completion) {
    append({{"kind", "play"}, {"path", path}});
    auto delegate = delegate_.lock();
    if (!delegate) {
        if (completion)
            completion(Error(kContentErrorDomain, 2, "no delegate"));
        return;
    }
    delegate->initiatePlaybackOfContentItem(path, [this, path, completion = std::move(completion)](std::optional<Error> error) {
        nlohmann::json entry{{"kind", "play_started"}, {"path", path}};
        if (error)
            entry["error"] = {{"domain", error->domain}, {"code", error->code}};
        append(entry);
        if (completion)
            completion(std::move(error));
    });
}

std::vector<PlayableContentManager::Shown> PlayableContentManager::carBrowse(const IndexPath& path, int depth,
                                                                            std::chrono::milliseconds perLevel) {
    std::vector<Shown> shown;
    // The flag is shared, not a local captured by reference, because a load that outlasts perLevel
    // may complete after this call has returned.
    auto done = std::make_shared<bool>(false);
    carLoadChildren(path, [done](std::optional<Error>) { *done = true; });
    RunLoop::main().runUntil([done] { return *done; }, perLevel);
    const int count = carNumberOfChildren(path);
    for (int i = 0; i < count; ++i) {
        IndexPath child = path;
        child.push_back(i);
        auto item = carItem(child);
        shown.push_back({child, item});
        // Depth counts the levels listed, this one included, so 1 stops here. With two children
        // under {2} and depth 2, the order is {2,0}, the children of {2,0} if it is a container,
        // then {2,1}.
        if (item && item->container && depth > 1) {
            auto below = carBrowse(child, depth - 1, perLevel);
            shown.insert(shown.end(), below.begin(), below.end());
        }
    }
    return shown;
}

// Requests already handed over are not cancelled; their completions still run and are logged.
void PlayableContentManager::reset() {
    dataSource_.reset();
    delegate_.reset();
    reloads_ = 0;
    openBatches_ = 0;
    batchesClosed_ = 0;
}

} // namespace quoravel::platform
