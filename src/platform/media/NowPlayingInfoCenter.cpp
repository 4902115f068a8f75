#include "platform/media/NowPlayingInfoCenter.h"

namespace quoravel::platform {

NowPlayingInfoCenter& NowPlayingInfoCenter::defaultCenter() {
    static NowPlayingInfoCenter center;
    return center;
}

void NowPlayingInfoCenter::setNowPlayingInfo(std::optional<NowPlayingInfo> info) {
    info_ = std::move(info);
    ++publications_;
    NotificationCenter::defaultCenter().post(DidChangeNotification, this);
}

void NowPlayingInfoCenter::reset() {
    info_.reset();
    publications_ = 0;
}

} // namespace quoravel::platform
