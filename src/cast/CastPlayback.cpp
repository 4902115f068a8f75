#include "cast/CastPlayback.h"

#include "platform/foundation/NotificationCenter.h"

#include <utility>

namespace quoravel {

namespace {
std::shared_ptr<ReportingAudioPlayerCast> selectedCastPlayer(const ReportingAudioPlayerMessenger& facade) {
    return std::dynamic_pointer_cast<ReportingAudioPlayerCast>(facade.selectedReportingAudioPlayer());
}
} // namespace

void CastPlayback::install(ReportingAudioPlayerMessenger& facade, std::shared_ptr<CastDeviceManager> deviceManager) {
    std::weak_ptr<CastDeviceManager> weak = deviceManager;
    facade.disconnectCastDevice = [weak] {
        if (auto manager = weak.lock())
            manager->disconnect();
    };
    // A receiver that went away leaves nothing to play on: playback comes
    // back here, paused, so Play works again without the picker, at the
    // last position the receiver is known to have reached.
    facade.castConnectionObserver = platform::NotificationCenter::defaultCenter().addObserver(
        CastDeviceManager::SessionDidFailNotification, deviceManager.get(), [&facade](const platform::Notification&) {
            auto previous = selectedCastPlayer(facade);
            if (!previous)
                return;
            previous->fallBackToConfirmedPosition();
            facade.stopCastingPaused();
            previous->deselect();
        });
}

std::shared_ptr<ReportingAudioPlayerCast> CastPlayback::castToDevice(ReportingAudioPlayerMessenger& facade,
                                                                     const platform::CastReceiver& device,
                                                                     std::shared_ptr<CastDeviceManager> deviceManager,
                                                                     ReportingAudioPlayerCast::AccessTokenSource accessToken) {
    auto previous = selectedCastPlayer(facade);
    facade.selectedReportingAudioPlayer()->pause();
    deviceManager->disconnect();
    if (previous)
        previous->deselect();
    auto player = ReportingAudioPlayerCast::make(device, deviceManager, std::move(accessToken));
    // The connection was ended above, before the new one started; the
    // facade must not end the new one while it switches.
    auto hook = std::exchange(facade.disconnectCastDevice, nullptr);
    facade.castToPlayer(player);
    facade.disconnectCastDevice = std::move(hook);
    return player;
}

void CastPlayback::stopCasting(ReportingAudioPlayerMessenger& facade) {
    auto previous = selectedCastPlayer(facade);
    facade.stopCasting();
    if (previous)
        previous->deselect();
}

} // namespace quoravel
