#pragma once

#include "platform/services/PlayableContentManager.h"
#include "shell/CarPlay/ContentItem.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quoravel {
class ImageFetcher;
class RestClient;
} // namespace quoravel

namespace quoravel::shell {

// One node of the car dashboard's tree: its item, its children once their
// list was read, and where the fetch of that list stands. Lists are
// fetched only when the car opens a level. Main thread only; a node owns
// its children, the CarPlayManager owns the root.
class ContentItemNode : public std::enable_shared_from_this<ContentItemNode> {
public:
    enum class State { notPopulated, requesting, populated };
    using Children = std::vector<std::shared_ptr<ContentItemNode>>;

    // `artworkFetcher` fetches the items' artwork (none: no artwork); the
    // REST client and the fetcher are handed on to every child.
    ContentItemNode(std::shared_ptr<ContentItem> contentItem, std::shared_ptr<RestClient> restClient,
                    std::shared_ptr<ImageFetcher> artworkFetcher);
    // The root item, no children, not populated.
    static std::shared_ptr<ContentItemNode> makeRoot(std::shared_ptr<RestClient> restClient,
                                                     std::shared_ptr<ImageFetcher> artworkFetcher);

    const std::shared_ptr<ContentItem>& contentItem() const { return contentItem_; }
    // None until a non-empty list was read.
    const std::optional<Children>& children() const { return children_; }
    State state() const { return state_; }

    // The node the path leads to from here (the empty path: this one), or
    // none when it leads past the existing children.
    std::shared_ptr<ContentItemNode> nodeAtIndexPath(const platform::IndexPath& path);

    // Fetches the children's list (GET of the item's url on the app-internal
    // host, login required) unless it was read or is being read. The
    // completion runs exactly once: at once when nothing is fetched, else
    // when the fetch ends. A failed fetch leaves the node not populated, so
    // the next open tries again.
    void requestChildren(std::function<void()> completion);
    // Builds the children from the parsed answer: an array gives one child
    // per usable object (others are left out) and makes the node populated;
    // anything else leaves it not populated. An empty list keeps the
    // children as they were.
    void populateChildren(const std::optional<nlohmann::json>& answer, std::function<void()> completion);

private:
    std::shared_ptr<ContentItem> contentItem_;
    std::optional<Children> children_;
    std::shared_ptr<RestClient> restClient_;
    std::shared_ptr<ImageFetcher> artworkFetcher_;
    State state_ = State::notPopulated;
};

} // namespace quoravel::shell
