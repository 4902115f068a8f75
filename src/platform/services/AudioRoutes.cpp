#include "platform/services/AudioRoutes.h"

#include <algorithm>
#include <string_view>

namespace quoravel::platform {

namespace {

// Sound-server drivers whose devices are the server's sinks, in the
// engine's order of preference.
constexpr std::string_view SoundServers[] = {"pipewire", "pulse"};
// ALSA devices of a card that only mix, split or stream for other software.
constexpr std::string_view CardPlumbing[] = {"dmix", "dsnoop", "usbstream"};

// What a person recognises as a place sound can go: the sound server's
// sinks and the machine's own cards. The engine's list also holds the ALSA
// plug-ins ("Rate Converter Plugin Using Libav/FFmpeg Library", "Plugin for
// channel upmix (4,6,8)", the bridges to JACK, OSS, PulseAudio and
// PipeWire) and each driver's bare default ("alsa", "jack", "sdl"), which
// the engine's own choice ("auto") already covers.
bool isPlaceForSound(std::string_view name) {
    const auto slash = name.find('/');
    if (slash == std::string_view::npos || slash + 1 == name.size())
        return false;
    const auto driver = name.substr(0, slash);
    const auto device = name.substr(slash + 1);
    if (std::find(std::begin(SoundServers), std::end(SoundServers), driver) != std::end(SoundServers))
        return true;
    if (driver != "alsa")
        return false;
    // "hw:0,0", "plughw:CARD=PCH,DEV=0", "sysdefault:CARD=PCH", "hdmi:CARD=HDMI,DEV=1".
    const auto colon = device.find(':');
    if (colon == std::string_view::npos)
        return false;
    const auto kind = device.substr(0, colon);
    if (kind == "hw" || kind == "plughw")
        return true;
    if (std::find(std::begin(CardPlumbing), std::end(CardPlumbing), kind) != std::end(CardPlumbing))
        return false;
    return device.find("CARD=") != std::string_view::npos;
}

} // namespace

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
    // A sink reached through PipeWire and through its PulseAudio service is
    // one place: the first the engine lists stands for both.
    std::vector<std::string_view> serverSinks;
    for (const auto& device : player->audioDevices()) {
        const bool isDefault = device.name == MpvMediaPlayer::DefaultAudioDevice;
        const bool selected = device.name == player->audioDevice();
        if (!isDefault && !selected && !isPlaceForSound(device.name))
            continue;
        const std::string_view name = device.name;
        const auto driver = name.substr(0, name.find('/'));
        if (!isDefault && std::find(std::begin(SoundServers), std::end(SoundServers), driver) != std::end(SoundServers)) {
            const auto sink = name.substr(driver.size() + 1);
            if (std::find(serverSinks.begin(), serverSinks.end(), sink) != serverSinks.end() && !selected)
                continue;
            serverSinks.push_back(sink);
        }
        list.push_back({device.name, device.description, isDefault, selected});
    }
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
