/*
 * Lays out the route button and the cast button in one view and keeps them in step with the audio
 * routes. make() builds both, puts a relay in the route model's change slot and sets the first
 * look without animation. Later changes reach refreshRoutes() through that relay while it stays
 * installed, and the fade runs through setRouteButtonAlpha(). Without a route model the route
 * button starts transparent and the cast button takes its place.
 */
#include "cast/AirPlayCastButton.h"

#include "platform/ui/Image.h"

namespace quoravel {

using namespace platform::ui;

AirPlayCastButton::AirPlayCastButton(std::shared_ptr<platform::AudioRoutes> routes) : routes_(std::move(routes)) {}

namespace {

// The route model has one change slot and every full player makes its own
// button; the relay names its button so that only the button whose relay
// is still installed takes it out.
struct RouteChangeRelay {
    std::weak_ptr<AirPlayCastButton> button;
    const AirPlayCastButton* owner;
    void operator()() const {
        if (auto self = button.lock())
            self->refreshRoutes();
    }
};

} // namespace

AirPlayCastButton::~AirPlayCastButton() {
    if (!routes_)
        return;
    // target() gives null when the slot is empty or holds another kind of callable. The raw owner
    // pointer is compared because the weak pointer has already expired when the destructor runs.
    if (auto* relay = routes_->onChange.target<RouteChangeRelay>(); relay && relay->owner == this)
        routes_->onChange = nullptr;
}

std::shared_ptr<AirPlayCastButton> AirPlayCastButton::make(std::weak_ptr<CastPickerPresenter> presenter,
                                                           CastPickerFactory factory,
                                                           std::shared_ptr<CastScanner> scanner,
                                                           std::shared_ptr<CastDeviceManager> deviceManager,
                                                           std::shared_ptr<platform::AudioRoutes> routes) {
    auto pair = std::make_shared<AirPlayCastButton>(std::move(routes));
    pair->castButton_ = CastButton::make(std::move(presenter), std::move(factory), std::move(scanner),
                                         std::move(deviceManager));
    auto route = Button::create(ButtonType::Custom, Rect{0, 0, 44, 44});
    route->setCenter({30, 22});
    route->setTintColor(CastButton::accentColor());
    route->setAccessibilityIdentifier(routeButtonIdentifier);
    if (auto icon = Image::named(routeIconAsset)) {
        route->setImage(icon, ControlState::Normal);
        route->setImage(icon->withRenderingMode(Image::RenderingMode::AlwaysTemplate), ControlState::Selected);
    }
    std::weak_ptr<AirPlayCastButton> weak = pair;
    // The handler holds the pair weakly: the pair owns this button, so a strong pointer would form
    // a cycle.
    route->addTarget(
        [weak](Control&) {
            if (auto self = weak.lock(); self && self->onRouteButtonTapped)
                self->onRouteButtonTapped();
        },
        ControlEvent::TouchUpInside);
    pair->airplayButton_ = route;
    pair->addSubview(route);
    pair->castButton_->setFrame({0, 0, 40, 40});
    pair->addSubview(pair->castButton_);
    if (pair->routes_)
        pair->routes_->onChange = RouteChangeRelay{weak, pair.get()};
    bool shown = pair->routes_ && pair->routes_->hasAlternativeRoute();
    pair->setRouteButtonAlpha(shown ? 1.0 : 0.0);
    route->setSelected(pair->routes_ && pair->routes_->isAlternativeRouteActive());
    return pair;
}

void AirPlayCastButton::setRouteButtonAlpha(double alpha) {
    airplayButton_->setAlpha(alpha);
    airplayButton_->setUserInteractionEnabled(alpha > 0);
    // At alpha 0 the centre is x = 30, the same as the route button's; at alpha 1 it is 70, which
    // is 40 points further right.
    castButton_->setCenter({alpha * 40 + 30, 22});
}

void AirPlayCastButton::refreshRoutes() {
    bool shown = routes_ && routes_->hasAlternativeRoute();
    // Set before the early return below, since the active route can change while the button's
    // visibility does not.
    airplayButton_->setSelected(routes_ && routes_->isAlternativeRouteActive());
    double target = shown ? 1.0 : 0.0;
    if (airplayButton_->alpha() == target)
        return;
    std::weak_ptr<AirPlayCastButton> weak = std::static_pointer_cast<AirPlayCastButton>(shared_from_this());
    View::animate(0.2, [weak, target] {
        if (auto self = weak.lock())
            self->setRouteButtonAlpha(target);
    });
}

} // namespace quoravel
