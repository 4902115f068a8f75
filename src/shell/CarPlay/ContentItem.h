#pragma once

#include "platform/services/MediaContentItem.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class ImageFetcher;
}

namespace quoravel::shell {

// A browsable item of the car dashboard's tree, read from one object of the
// service's "carplay-app/" lists:
//   "key" (string, required)        the identifier
//   "container" (boolean, required) the listener can open it
//   "title", "subtitle" (strings)   shown texts
//   "url" (string)                  the service path of its children list
//   "image" (string)                its artwork's http(s) URL
// Main thread only; shared (the tree's node owns it, the car reads it).
class ContentItem : public platform::MediaContentItem, public std::enable_shared_from_this<ContentItem> {
public:
    static constexpr const char* rootIdentifier = "/";
    static constexpr const char* rootUrl = "carplay-app/";

    // The root of the tree: identifier "/", url "carplay-app/".
    static std::shared_ptr<ContentItem> makeRoot();
    // None when "key" is not a string or "container" not a boolean: such an
    // object is left out of its level. The artwork, when "image" is a usable
    // URL, is fetched through `artworkFetcher` (none: no artwork) and set
    // when it arrives, while the item still exists.
    static std::shared_ptr<ContentItem> fromJson(const nlohmann::json& object,
                                                 const std::shared_ptr<ImageFetcher>& artworkFetcher);

    std::optional<std::string> url;
    // The artwork's address as read, when it was accepted for fetching.
    std::optional<std::string> artworkUrl;

protected:
    explicit ContentItem(std::string identifier) : MediaContentItem(std::move(identifier)) {}
    // The browsable fields; false when the required ones are missing.
    static bool readable(const nlohmann::json& object);
    void read(const nlohmann::json& object);
    void loadArtwork(const std::shared_ptr<ImageFetcher>& artworkFetcher);
};

} // namespace quoravel::shell
