#pragma once

#include "cast/CastDeviceManager.h"
#include "cast/ReportingAudioPlayerCast.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "platform/services/cast/CastReceiver.h"

#include <memory>

namespace quoravel {

// Moves the facade's playback to a cast receiver and back, handing over the
// item and position. Main thread only; holds nothing: the facade owns the
// cast player it selects.
class CastPlayback {
public:
    CastPlayback() = delete;

    // Lets the facade disconnect `deviceManager` when it stops casting, and
    // brings playback back to this device, paused, when the session with the
    // receiver fails, at the position the receiver was last heard at. The
    // shell calls this once when it makes the player controller.
    static void install(ReportingAudioPlayerMessenger& facade, std::shared_ptr<CastDeviceManager> deviceManager);

    // Pauses the current player, disconnects, makes a cast player for
    // `device` (which connects) and selects it with the current item at the
    // current position. The cast player selected before is deselected.
    static std::shared_ptr<ReportingAudioPlayerCast> castToDevice(
        ReportingAudioPlayerMessenger& facade, const platform::CastReceiver& device,
        std::shared_ptr<CastDeviceManager> deviceManager,
        ReportingAudioPlayerCast::AccessTokenSource accessToken = {});

    // Brings playback back to the local player at the estimated position.
    static void stopCasting(ReportingAudioPlayerMessenger& facade);
};

} // namespace quoravel
