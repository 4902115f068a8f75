#include "platform/media/RemoteControlCenter.h"

#include "platform/foundation/RunLoop.h"

namespace quoravel::platform {

RemoteControlCenter& RemoteControlCenter::shared() {
    static RemoteControlCenter center;
    return center;
}

void RemoteControlCenter::send(RemoteControlEvent event) {
    RunLoop::main().post([this, event] { deliver(event); });
}

void RemoteControlCenter::deliver(const RemoteControlEvent& event) {
    if (!receiving_)
        return;
    if (auto receiver = receiver_.lock())
        receiver->remoteControlReceivedWithEvent(event);
}

void RemoteControlCenter::setCommandEnabled(RemoteControlEventSubtype subtype, bool enabled) {
    if (enabled)
        disabled_.erase(subtype);
    else
        disabled_.insert(subtype);
}

void RemoteControlCenter::reset() {
    receiving_ = false;
    receiver_.reset();
    disabled_.clear();
}

} // namespace quoravel::platform
