#include "platform/services/AudioRoutes.h"

namespace quoravel::platform {

AudioRoutes::AudioRoutes(const std::shared_ptr<MpvMediaPlayer>& player) : player_(player) {
    if (player)
        player->setAudioDevicesChangedHandler([this] {
            if (onChange)
                onChange();
        });
}

AudioRoutes::~AudioRoutes() {
    if (auto player = player_.lock())
        player->setAudioDevicesChangedHandler(nullptr);
}

std::vector<AudioRoutes::Route> AudioRoutes::routes() const {
    std::vector<Route> list;
    auto player = player_.lock();
    if (!player)
        return list;
    for (const auto& device : player->audioDevices())
        list.push_back({device.name, device.description, device.name == MpvMediaPlayer::DefaultAudioDevice,
                        device.name == player->audioDevice()});
    return list;
}

std::string AudioRoutes::selectedRoute() const {
    auto player = player_.lock();
    return player ? player->audioDevice() : std::string(MpvMediaPlayer::DefaultAudioDevice);
}

bool AudioRoutes::hasAlternativeRoute() const {
    for (const auto& route : routes())
        if (!route.isDefault)
            return true;
    return false;
}

bool AudioRoutes::isAlternativeRouteActive() const { return selectedRoute() != MpvMediaPlayer::DefaultAudioDevice; }

Result<void> AudioRoutes::select(const std::string& name) {
    auto player = player_.lock();
    if (!player)
        return makeError("com.quoravel.platform.AudioRoutes", 1, "there is no player to route");
    return player->setAudioDevice(name);
}

} // namespace quoravel::platform
