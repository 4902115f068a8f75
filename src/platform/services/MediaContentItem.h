#pragma once

#include "platform/foundation/Object.h"
#include "platform/media/MediaItemArtwork.h"

#include <memory>
#include <string>

namespace quoravel::platform {

// One item of the car dashboard's browse tree: a level to open (container),
// a thing to play (playable), or a plain note. Subclassed by the app's own
// items. Main thread only.
class MediaContentItem : public Object {
public:
    explicit MediaContentItem(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }
    std::string title;
    std::string subtitle;
    bool container = false;
    bool playable = false;
    // How much has been listened to, 0...1.
    float playbackProgress = 0;
    std::shared_ptr<MediaItemArtwork> artwork;

private:
    std::string identifier_;
};

} // namespace quoravel::platform
