#pragma once

#include "cast/CastButton.h"
#include "platform/services/AudioRoutes.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"

#include <functional>
#include <memory>

namespace quoravel {

// The pair the full player's header places: the audio-route button, shown
// while an output other than the default exists (drawn in the accent
// colour while one is in use), and the cast button beside it, which slides
// into the route button's place while that is hidden.
//
// Main thread only. Made with `make`; listens to the route model's changes
// (its one `onChange` slot) and holds it; the route picker itself is the
// shell's, reached through `onRouteButtonTapped`.
class AirPlayCastButton : public platform::ui::View {
public:
    static constexpr const char* routeButtonIdentifier = "full_player_airplay_button";
    static constexpr const char* routeIconAsset = "Full Player Airplay Icon";

    static std::shared_ptr<AirPlayCastButton> make(std::weak_ptr<CastPickerPresenter> presenter,
                                                   CastPickerFactory factory, std::shared_ptr<CastScanner> scanner,
                                                   std::shared_ptr<CastDeviceManager> deviceManager,
                                                   std::shared_ptr<platform::AudioRoutes> routes);
    explicit AirPlayCastButton(std::shared_ptr<platform::AudioRoutes> routes);
    ~AirPlayCastButton() override;

    const std::shared_ptr<platform::ui::Button>& airplayButton() const { return airplayButton_; }
    const std::shared_ptr<CastButton>& castButton() const { return castButton_; }

    // Shows the route button at `alpha` and puts the cast button's centre
    // at x = alpha × 40 + 30 in the same step, so it slides as the route
    // button fades.
    void setRouteButtonAlpha(double alpha);
    // Reads the route model again; fades over 0.2 s when the route button
    // appears or goes.
    void refreshRoutes();

    std::function<void()> onRouteButtonTapped;

private:
    std::shared_ptr<platform::AudioRoutes> routes_;
    std::shared_ptr<platform::ui::Button> airplayButton_;
    std::shared_ptr<CastButton> castButton_;
};

} // namespace quoravel
