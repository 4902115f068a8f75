#include "views/ActivityIndicator.h"

#include "views/SpinnerRotation.h"

#include <numbers>

namespace quoravel::views {

using namespace platform::ui;

ActivityIndicator::ActivityIndicator(std::shared_ptr<const Image> image) : ImageView(std::move(image)) {
    setContentMode(ContentMode::Center);
    setAlpha(0);
}

void ActivityIndicator::startRotating() { SpinnerRotation::add(layer(), std::numbers::pi); }

void ActivityIndicator::fadeInAnimation() { SpinnerRotation::fade(*this, 1); }

void ActivityIndicator::startAnimating() {
    startRotating();
    fadeInAnimation();
}

void ActivityIndicator::stopAnimating() { SpinnerRotation::fade(*this, 0); }

} // namespace quoravel::views
