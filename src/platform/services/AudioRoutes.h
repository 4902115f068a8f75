#pragma once

#include "platform/foundation/Error.h"
#include "platform/media/MpvMediaPlayer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform {

// The model behind the route button and its picker: the player's audio
// output devices a person recognises (the engine's own choice first, then
// the sound server's sinks and the machine's cards with the descriptions
// the engine gives them; no ALSA plug-ins, no driver's bare default, a sink
// seen through two sound-server drivers once), the one in use, whether a
// route other than the default exists (the button is shown) and whether one
// is in use (the button is drawn selected). Holds the player weakly; with
// the player gone there are no routes. Main thread only.
class AudioRoutes {
public:
    struct Route {
        std::string name;
        std::string description;
        bool isDefault = false;
        bool selected = false;
    };

    // Takes the player's one device-change listener slot.
    explicit AudioRoutes(const std::shared_ptr<MpvMediaPlayer>& player);
    ~AudioRoutes();
    AudioRoutes(const AudioRoutes&) = delete;
    AudioRoutes& operator=(const AudioRoutes&) = delete;

    std::vector<Route> routes() const;
    std::string selectedRoute() const;
    bool hasAlternativeRoute() const;
    bool isAlternativeRouteActive() const;
    // Refuses a route that is not listed, and any route without a player.
    Result<void> select(const std::string& name);

    // Called on the main thread after the routes or the selection changed.
    std::function<void()> onChange;

private:
    std::weak_ptr<MpvMediaPlayer> player_;
};

} // namespace quoravel::platform
