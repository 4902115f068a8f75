/*
 * Grows and walks the car dashboard's tree one level at a time. requestChildren moves a node from
 * notPopulated to requesting and sends the GET; a reply goes to populateChildren, which builds
 * child nodes through ContentItemFactory and ends in populated. A failed fetch or an answer of the
 * wrong shape goes back to notPopulated. nodeAtIndexPath sees only levels already read, so a
 * parent has to be populated before a path can lead through it.
 */
#include "shell/CarPlay/ContentItemNode.h"

#include <algorithm>

#include "client/ImageFetcher.h"
#include "client/Request.h"
#include "client/RestClient.h"
#include "logging/Log.h"
#include "shell/CarPlay/ContentItemFactory.h"

namespace quoravel::shell {

ContentItemNode::ContentItemNode(std::shared_ptr<ContentItem> contentItem, std::shared_ptr<RestClient> restClient,
                                 std::shared_ptr<ImageFetcher> artworkFetcher)
    : contentItem_(std::move(contentItem)), restClient_(std::move(restClient)),
      artworkFetcher_(std::move(artworkFetcher)) {
    // The other methods use both pointers without a check. The artwork fetcher may be null and is
    // passed on as it is.
    if (!contentItem_ || !restClient_)
        platform::fatalError("a car dashboard node needs its item and a REST client");
}

std::shared_ptr<ContentItemNode> ContentItemNode::makeRoot(std::shared_ptr<RestClient> restClient,
                                                           std::shared_ptr<ImageFetcher> artworkFetcher) {
    return std::make_shared<ContentItemNode>(ContentItem::makeRoot(), std::move(restClient),
                                             std::move(artworkFetcher));
}

std::shared_ptr<ContentItemNode> ContentItemNode::nodeAtIndexPath(const platform::IndexPath& path) {
    auto node = shared_from_this();
    for (int index : path) {
        // The path {2, 0} takes the third child, then that one's first child; a level not yet read
        // ends the walk with null.
        if (!node->children_ || index < 0 || static_cast<std::size_t>(index) >= node->children_->size())
            return nullptr;
        node = (*node->children_)[static_cast<std::size_t>(index)];
    }
    return node;
}

void ContentItemNode::requestChildren(std::function<void()> completion) {
    if (state_ != State::notPopulated || !contentItem_->url) {
        if (completion)
            completion();
        return;
    }
    // Set before the request goes out: a failure reported during the call must find requesting to
    // reset it, and setting the state afterwards would leave the node stuck there.
    state_ = State::requesting;
    // Exactly one ending, whichever of the client's callbacks (or none)
    // comes; a late second one touches nothing.
    struct Ending {
        std::function<void()> completion;
        bool ended = false;
    };
    auto ending = std::make_shared<Ending>(Ending{std::move(completion)});
    // The callbacks hold the node weakly, so a fetch still running does not keep a replaced tree
    // alive. The completion lives in Ending and runs even when the node is gone.
    std::weak_ptr<ContentItemNode> weak = weak_from_this();
    auto fail = [weak, ending] {
        if (std::exchange(ending->ended, true))
            return;
        if (auto self = weak.lock(); self && self->state_ == State::requesting)
            self->state_ = State::notPopulated;
        if (ending->completion)
            ending->completion();
    };
    QuoravelURL url(*contentItem_->url, QuoravelURL::Endpoint::appInternal);
    auto operation = restClient_->executeRequest(
        Request::GET(url), true,
        [weak, ending](const platform::HttpResponse&, const nlohmann::json& body) {
            if (std::exchange(ending->ended, true))
                return;
            if (auto self = weak.lock())
                self->populateChildren(body, std::move(ending->completion));
            else if (ending->completion)
                ending->completion();
        },
        [fail](const platform::Error& error, const std::optional<nlohmann::json>&) {
            Log::warning("A car dashboard list could not be fetched: " + error.description);
            fail();
        });
    // Stopped for want of a login: no callback will come.
    if (!operation)
        fail();
}

void ContentItemNode::populateChildren(const std::optional<nlohmann::json>& answer, std::function<void()> completion) {
    // Only a list of item objects is a level; anything else (an object, a
    // list holding a number or a string) is no answer, and the level can
    // be fetched again.
    auto isLevel = [](const nlohmann::json& value) {
        // all_of is true for an empty array, so [] counts as a level that was read, while [{}, 3]
        // is refused as a whole.
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& item) { return item.is_object(); });
    };
    if (!answer || !isLevel(*answer)) {
        state_ = State::notPopulated;
        if (completion)
            completion();
        return;
    }
    Children made;
    for (const auto& object : *answer) {
        // A refused object leaves no gap: when the second of three is dropped, the third becomes
        // index 1. Index paths therefore count the children made, not the positions in the answer.
        auto item = ContentItemFactory::make(object, artworkFetcher_);
        if (item)
            made.push_back(std::make_shared<ContentItemNode>(std::move(item), restClient_, artworkFetcher_));
    }
    if (!made.empty())
        children_ = std::move(made);
    // State and children are in place before the completion runs, because the completion may make
    // the car read this level again. A level that gave no child is populated too, so
    // requestChildren does not fetch it again.
    state_ = State::populated;
    if (completion)
        completion();
}

} // namespace quoravel::shell
