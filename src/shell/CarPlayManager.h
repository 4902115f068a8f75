#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/PlayableContentManager.h"
#include "shell/CarPlay/ContentItemNode.h"

#include <functional>
#include <memory>
#include <optional>

namespace quoravel {
class ImageFetcher;
class RestClient;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::shell {

class PlayableContentItem;

// Serves the car dashboard's browse tree to the platform's playable-content
// manager (as its data source and delegate): fetches each level when the
// car first opens it, shows one "Not Logged In" item while no access token
// is stored, and plays a setwave chosen on the car through the play queue.
//
// One instance for the whole run (container scope). The shell calls
// `populate` at launch and after each login; each populate starts from a
// new root, so the next account never sees the previous one's lists.
// Main thread only; the platform manager holds it weakly, whoever made it
// keeps it.
class CarPlayManager : public platform::PlayableContentDataSource,
                       public platform::PlayableContentDelegate,
                       public std::enable_shared_from_this<CarPlayManager> {
public:
    static constexpr const char* notLoggedInIdentifier = "Not Logged In";
    static constexpr const char* notLoggedInTitle = "Please login to Quoravel on your device.";
    static constexpr const char* noNodeErrorDomain = "Error";
    static constexpr long noNodeErrorCode = 0;
    static constexpr const char* notPlayableErrorDomain = "com.quoravel.ItemNotPlayableError";
    static constexpr long notPlayableErrorCode = 400;

    // Makes the manager and installs it as the shared platform manager's
    // data source and delegate. `artworkFetcher` none: a
    // CarPlayArtworkFetcher with its default cap. `isLoggedIn` none: an
    // access token (any text) is stored in AppProperties.
    static std::shared_ptr<CarPlayManager> create(std::shared_ptr<RestClient> restClient,
                                                  std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                  std::shared_ptr<ImageFetcher> artworkFetcher = nullptr,
                                                  std::function<bool()> isLoggedIn = nullptr);

    platform::PlayableContentManager& playableContentManager() const { return *playableContentManager_; }
    const std::shared_ptr<RestClient>& restClient() const { return restClient_; }
    const std::shared_ptr<ContentItemNode>& rootNode() const { return rootNode_; }
    int updatesCounter() const { return updatesCounter_; }

    // Starts a new tree and makes the car reload it.
    void populate();

    void beginLoadingChildItems(const platform::IndexPath& path,
                                std::function<void(std::optional<platform::Error>)> completion) override;
    int numberOfChildItems(const platform::IndexPath& path) override;
    std::shared_ptr<platform::MediaContentItem> contentItem(const platform::IndexPath& path) override;
    void initiatePlaybackOfContentItem(const platform::IndexPath& path,
                                       std::function<void(std::optional<platform::Error>)> completion) override;

    // Where an item starts, in whole seconds: its duration times its
    // playback progress, truncated; 0 without a duration or when that is
    // not a finite, non-negative number; never past the duration.
    static long long startPosition(const PlayableContentItem& item);
    static std::shared_ptr<platform::MediaContentItem> makeNotLoggedInItem();

private:
    CarPlayManager(std::shared_ptr<RestClient> restClient, std::shared_ptr<SetwavePlayer> setwavePlayer,
                   std::shared_ptr<ImageFetcher> artworkFetcher, std::function<bool()> isLoggedIn);
    bool loggedIn() const;
    void openBatch();
    void closeBatch();

    platform::PlayableContentManager* playableContentManager_;
    std::shared_ptr<RestClient> restClient_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::shared_ptr<ImageFetcher> artworkFetcher_;
    std::function<bool()> isLoggedIn_;
    std::shared_ptr<ContentItemNode> rootNode_;
    int updatesCounter_ = 0;
};

} // namespace quoravel::shell
