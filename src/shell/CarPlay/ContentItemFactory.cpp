/*
 * Picks the item type for one JSON object of a list and leaves the checking of its fields to that
 * type's fromJson, which may still return null.
 */
#include "shell/CarPlay/ContentItemFactory.h"

#include "shell/CarPlay/PlayableContentItem.h"

namespace quoravel::shell {

std::shared_ptr<ContentItem> ContentItemFactory::make(const nlohmann::json& object,
                                                      const std::shared_ptr<ImageFetcher>& artworkFetcher) {
    if (!object.is_object())
        return nullptr;
    auto playable = object.find("playable");
    // get<bool>() throws on another JSON type, so is_boolean() has to come first.
    if (playable != object.end() && playable->is_boolean() && playable->get<bool>())
        return PlayableContentItem::fromJson(object, artworkFetcher);
    return ContentItem::fromJson(object, artworkFetcher);
}

} // namespace quoravel::shell
