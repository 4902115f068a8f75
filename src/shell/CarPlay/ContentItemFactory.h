#pragma once

#include "shell/CarPlay/ContentItem.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace quoravel::shell {

// Chooses the kind of a car dashboard item: "playable" true makes a
// PlayableContentItem, anything else a browsable ContentItem.
class ContentItemFactory {
public:
    // None for an object that is incomplete for its kind.
    static std::shared_ptr<ContentItem> make(const nlohmann::json& object,
                                             const std::shared_ptr<ImageFetcher>& artworkFetcher);
};

} // namespace quoravel::shell
