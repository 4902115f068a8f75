/*
 * Builds the car dashboard's items from JSON, plus a fixed root item. An object must pass
 * readable() before an item is made; read() then copies its fields, and loadArtwork() starts the
 * picture download. The artwork can therefore appear after fromJson() has returned the item.
 */
#include "shell/CarPlay/ContentItem.h"

#include "client/ImageFetcher.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Image.h"
#include "platform/media/MediaItemArtwork.h"
#include "shell/CarPlay/CarPlayArtworkFetcher.h"

namespace quoravel::shell {

std::shared_ptr<ContentItem> ContentItem::makeRoot() {
    std::shared_ptr<ContentItem> root(new ContentItem(rootIdentifier));
    root->url = rootUrl;
    return root;
}

// Only "key" (a string) and "container" (a boolean) are required; {"key": "a", "container": false}
// is enough.
bool ContentItem::readable(const nlohmann::json& object) {
    if (!object.is_object())
        return false;
    auto key = object.find("key");
    auto container = object.find("container");
    return key != object.end() && key->is_string() && container != object.end() && container->is_boolean();
}

std::shared_ptr<ContentItem> ContentItem::fromJson(const nlohmann::json& object,
                                                   const std::shared_ptr<ImageFetcher>& artworkFetcher) {
    if (!readable(object))
        return nullptr;
    std::shared_ptr<ContentItem> item(new ContentItem(object["key"].get<std::string>()));
    item->read(object);
    item->loadArtwork(artworkFetcher);
    return item;
}

// Relies on readable() having passed, as "container" is read unchecked. An optional field that is
// missing or of another type leaves its member as it was.
void ContentItem::read(const nlohmann::json& object) {
    container = object["container"].get<bool>();
    if (auto it = object.find("title"); it != object.end() && it->is_string())
        title = it->get<std::string>();
    if (auto it = object.find("subtitle"); it != object.end() && it->is_string())
        subtitle = it->get<std::string>();
    if (auto it = object.find("url"); it != object.end() && it->is_string())
        url = it->get<std::string>();
    if (auto it = object.find("image"); it != object.end() && it->is_string()) {
        auto parsed = platform::Url::parse(it->get<std::string>());
        // Besides the scheme, a host that isn't empty is needed, so a file URL leaves artworkUrl
        // unset. The item is still made, just without a picture.
        if (parsed && CarPlayArtworkFetcher::isAllowedUrl(*parsed) && parsed->host() && !parsed->host()->empty())
            artworkUrl = parsed->absoluteString();
    }
}

void ContentItem::loadArtwork(const std::shared_ptr<ImageFetcher>& artworkFetcher) {
    if (!artworkUrl || !artworkFetcher)
        return;
    auto parsed = platform::Url::parse(*artworkUrl);
    if (!parsed)
        return;
    // weak_from_this() works only once a shared_ptr owns the item, so this can't run from the
    // constructor. Holding it weakly also means a running download doesn't keep a dropped item
    // alive.
    std::weak_ptr<ContentItem> weak = weak_from_this();
    artworkFetcher->startFetch(*parsed, [weak](std::shared_ptr<platform::Image> image) {
        auto item = weak.lock();
        if (!item || !image)
            return;
        item->artwork = std::make_shared<platform::MediaItemArtwork>(std::move(image));
    });
}

} // namespace quoravel::shell
