/*
 * Answers the platform's questions about the browse tree by looking up index paths from rootNode_,
 * and starts playback of a chosen item. beginLoadingChildItems fills a level through the node's
 * requestChildren; numberOfChildItems and contentItem then only read what is there and fetch
 * nothing. Updates to the platform manager are bracketed by openBatch and closeBatch, which share
 * updatesCounter_ so that overlapping loads form one batch. While logged out, these browsing calls
 * bypass the tree and describe the single login notice.
 */
#include "shell/CarPlayManager.h"

#include "client/AppProperties.h"
#include "client/RestClient.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "shell/CarPlay/CarPlayArtworkFetcher.h"
#include "shell/CarPlay/PlayableContentItem.h"

#include <algorithm>
#include <cmath>

namespace quoravel::shell {

std::shared_ptr<CarPlayManager> CarPlayManager::create(std::shared_ptr<RestClient> restClient,
                                                       std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                       std::shared_ptr<ImageFetcher> artworkFetcher,
                                                       std::function<bool()> isLoggedIn) {
    if (!restClient || !setwavePlayer)
        platform::fatalError("CarPlayManager needs the REST client and the player");
    if (!artworkFetcher)
        artworkFetcher = std::make_shared<CarPlayArtworkFetcher>();
    std::shared_ptr<CarPlayManager> manager(new CarPlayManager(std::move(restClient), std::move(setwavePlayer),
                                                               std::move(artworkFetcher), std::move(isLoggedIn)));
    // Registration needs a shared_ptr to the manager, which does not exist yet inside the
    // constructor, so it happens here.
    manager->playableContentManager_->setDataSource(manager);
    manager->playableContentManager_->setDelegate(manager);
    return manager;
}

// rootNode_ is built from the members, since the parameters have already been moved from. This
// relies on restClient_ and artworkFetcher_ being declared before rootNode_ in the class.
CarPlayManager::CarPlayManager(std::shared_ptr<RestClient> restClient, std::shared_ptr<SetwavePlayer> setwavePlayer,
                               std::shared_ptr<ImageFetcher> artworkFetcher, std::function<bool()> isLoggedIn)
    : playableContentManager_(&platform::PlayableContentManager::shared()), restClient_(std::move(restClient)),
      setwavePlayer_(std::move(setwavePlayer)), artworkFetcher_(std::move(artworkFetcher)),
      isLoggedIn_(std::move(isLoggedIn)), rootNode_(ContentItemNode::makeRoot(restClient_, artworkFetcher_)) {}

bool CarPlayManager::loggedIn() const {
    return isLoggedIn_ ? isLoggedIn_() : AppProperties::currentAccessToken().has_value();
}

// Only the outermost batch reaches the platform. Two overlapping loads count 0, 1, 2, 1, 0:
// beginUpdates is called on the first step and endUpdates on the last.
void CarPlayManager::openBatch() {
    if (updatesCounter_ == 0)
        playableContentManager_->beginUpdates();
    ++updatesCounter_;
}

void CarPlayManager::closeBatch() {
    // A close without an open is ignored, so the counter cannot go below zero.
    if (updatesCounter_ < 1)
        return;
    if (--updatesCounter_ == 0)
        playableContentManager_->endUpdates();
}

void CarPlayManager::populate() {
    // Lists read for another account (or before a logout) must not show.
    rootNode_ = ContentItemNode::makeRoot(restClient_, artworkFetcher_);
    // Fetches begun on the old root may still be running. Their completions run even after their
    // nodes are gone, so each of them still closes the batch it opened.
    openBatch();
    playableContentManager_->reloadData();
    closeBatch();
}

void CarPlayManager::beginLoadingChildItems(const platform::IndexPath& path,
                                            std::function<void(std::optional<platform::Error>)> completion) {
    // Being logged out is not an error here: the load ends normally, and the car then gets the
    // login notice from contentItem.
    if (!loggedIn()) {
        completion(std::nullopt);
        return;
    }
    auto node = rootNode_->nodeAtIndexPath(path);
    if (!node) {
        completion(platform::Error(noNodeErrorDomain, noNodeErrorCode));
        return;
    }
    // Opened before the request because the completion may run inside requestChildren, when the
    // level was already read, for example. A close that came first would be ignored and the batch
    // would then stay open.
    openBatch();
    std::weak_ptr<CarPlayManager> weak = weak_from_this();
    node->requestChildren([weak, completion = std::move(completion)] {
        if (auto self = weak.lock()) {
            self->closeBatch();
            self->playableContentManager_->reloadData();
        }
        completion(std::nullopt);
    });
}

int CarPlayManager::numberOfChildItems(const platform::IndexPath& path) {
    // One row at the top level for the login notice, and nothing beneath it.
    if (!loggedIn())
        return path.empty() ? 1 : 0;
    auto node = rootNode_->nodeAtIndexPath(path);
    if (!node || !node->children())
        return 0;
    return static_cast<int>(node->children()->size());
}

std::shared_ptr<platform::MediaContentItem> CarPlayManager::contentItem(const platform::IndexPath& path) {
    if (!loggedIn())
        return makeNotLoggedInItem();
    auto node = rootNode_->nodeAtIndexPath(path);
    return node ? node->contentItem() : nullptr;
}

std::shared_ptr<platform::MediaContentItem> CarPlayManager::makeNotLoggedInItem() {
    auto item = std::make_shared<platform::MediaContentItem>(notLoggedInIdentifier);
    item->title = notLoggedInTitle;
    item->container = false;
    item->playable = false;
    return item;
}

// A duration of 3600 and a fraction of 0.25 give 900. With a duration of 100 and a fraction of
// 0.339 the result is 33, as the cast drops the rest.
long long CarPlayManager::startPosition(const PlayableContentItem& item) {
    auto duration = item.duration();
    if (!duration || !std::isfinite(*duration) || *duration <= 0)
        return 0;
    double position = static_cast<double>(*duration * item.playbackProgress);
    if (!std::isfinite(position) || position < 0)
        return 0;
    // The fraction is not capped when it is read: 4000 seconds heard of 3600 would land past the
    // end and is cut to 3600 here.
    position = std::min(position, static_cast<double>(*duration));
    // Beyond exact whole seconds in a double (and far beyond any show) the
    // number is no position at all.
    if (position > 9007199254740992.0)
        return 0;
    // The limit above also keeps this cast in range, since a float duration can be far larger than
    // a long long holds.
    return static_cast<long long>(position);
}

void CarPlayManager::initiatePlaybackOfContentItem(const platform::IndexPath& path,
                                                   std::function<void(std::optional<platform::Error>)> completion) {
    auto node = rootNode_->nodeAtIndexPath(path);
    // The cast gives null for a browsable item, so a container and a path that leads nowhere both
    // end in the same "not playable" error.
    auto item = node ? std::dynamic_pointer_cast<PlayableContentItem>(node->contentItem()) : nullptr;
    if (!item) {
        completion(platform::Error(notPlayableErrorDomain, notPlayableErrorCode));
        return;
    }
    auto entry = SetwaveListItem::make(item->streamInfo(), item->setwaveId(), item->identifier(), item->situation(),
                                       item->seekRestriction());
    // The start position is set and the entry made current before play() is called, so the player
    // finds both in place.
    entry->progress = startPosition(*item);
    setwavePlayer_->setwaveList()->insertAsCurrentItem(entry);
    setwavePlayer_->play();
    // Reports only that play() was called; no result of it is looked at.
    completion(std::nullopt);
}

} // namespace quoravel::shell
