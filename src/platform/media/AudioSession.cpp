/*
 * Holds the session's state in plain fields and announces changes through the default notification
 * centre. Setting the category or activation stores the value without posting, whereas a volume
 * change is stored and then posted. Route changes and interruptions are only posted and leave the
 * fields alone.
 */
#include "platform/media/AudioSession.h"

#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform {

AudioSession& AudioSession::sharedInstance() {
    static AudioSession session;
    return session;
}

Result<void> AudioSession::setCategory(AudioSessionCategory category) {
    // Recorded before the failure test, so that refused requests appear in the list too.
    categoryRequests_.push_back(category);
    if (categoryFailure_)
        return std::unexpected(*categoryFailure_);
    category_ = category;
    return {};
}

Result<void> AudioSession::setActive(bool active) {
    if (activationFailure_)
        return std::unexpected(*activationFailure_);
    active_ = active;
    return {};
}

void AudioSession::setOutputVolume(double volume) {
    // Has to precede the clamp and the comparison: NaN would pass through both and be stored as
    // the volume.
    if (std::isnan(volume))
        return;
    volume = std::clamp(volume, 0.0, 1.0);
    // Compared after clamping, so setting 1.7 while at 1.0 posts nothing.
    if (volume == outputVolume_)
        return;
    outputVolume_ = volume;
    NotificationCenter::defaultCenter().post(OutputVolumeDidChangeNotification, this);
}

void AudioSession::postRouteChange(AudioSessionRouteChangeReason reason) {
    UserInfo info{{RouteChangeReasonKey, static_cast<std::uint64_t>(reason)}};
    NotificationCenter::defaultCenter().post(RouteChangeNotification, this, std::move(info));
}

void AudioSession::postInterruption(AudioSessionInterruptionType type,
                                    std::optional<AudioSessionInterruptionOption> option) {
    UserInfo info{{InterruptionTypeKey, static_cast<std::uint64_t>(type)}};
    // Without an option the key is absent, not zero.
    if (option)
        info[InterruptionOptionKey] = static_cast<std::uint64_t>(*option);
    NotificationCenter::defaultCenter().post(InterruptionNotification, this, std::move(info));
}

// Restores the volume directly, so observers get no notification of it.
void AudioSession::reset() {
    category_ = AudioSessionCategory::SoloAmbient;
    active_ = false;
    outputVolume_ = 1.0;
    categoryFailure_.reset();
    activationFailure_.reset();
    categoryRequests_.clear();
}

} // namespace quoravel::platform
