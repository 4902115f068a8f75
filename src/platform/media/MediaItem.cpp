#include "platform/media/MediaItem.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaAsset.h"

namespace quoravel::platform {

MediaItem::MediaItem(std::string url, std::shared_ptr<MediaAsset> asset)
    : url_(std::move(url)), asset_(std::move(asset)) {}

std::shared_ptr<MediaItem> MediaItem::withURL(std::string url) {
    return std::shared_ptr<MediaItem>(new MediaItem(std::move(url), nullptr));
}

std::shared_ptr<MediaItem> MediaItem::withAsset(std::shared_ptr<MediaAsset> asset) {
    if (!asset)
        fatalError("MediaItem::withAsset needs an asset");
    std::string url = asset->url();
    return std::shared_ptr<MediaItem>(new MediaItem(std::move(url), std::move(asset)));
}

void MediaItem::setStatus(MediaItemStatus status, std::optional<Error> error) {
    if (status == status_)
        return;
    status_ = status;
    if (status == MediaItemStatus::Failed)
        error_ = std::move(error);
    NotificationCenter::defaultCenter().post(StatusDidChangeNotification, this);
}

void MediaItem::postDidPlayToEnd() {
    NotificationCenter::defaultCenter().post(DidPlayToEndTimeNotification, this);
}

} // namespace quoravel::platform
