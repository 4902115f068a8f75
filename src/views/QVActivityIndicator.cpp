/*
 * Turns a still picture into a spinner whose layer rotates from construction on, while alpha alone
 * decides whether it is seen.
 */
#include "views/QVActivityIndicator.h"

#include "views/SpinnerRotation.h"

namespace quoravel::views {

using namespace platform::ui;

QVActivityIndicator::QVActivityIndicator(int spinnerType) : ImageView(Rect{0, 0, 20, 20}) {
    setContentMode(ContentMode::Center);
    animate();
    // A type such as 7 gives null here, and the view then rotates and fades without a picture.
    if (const char* name = imageNameForSpinnerType(spinnerType))
        setImage(Image::named(name));
    setAlpha(0);
}

const char* QVActivityIndicator::imageNameForSpinnerType(int spinnerType) {
    switch (spinnerType) {
    case 0: return "Spinner Light";
    case 1: return "Spinner Dark";
    case 2: return "Queue Loading";
    case 3: return "Full Player Loading Icon";
    default: return nullptr;
    }
}

void QVActivityIndicator::animate() { SpinnerRotation::add(layer(), static_cast<float>(3.14159265358979323846)); }

void QVActivityIndicator::startAnimating() {
    // Renewed first, so that the picture is turning as it appears.
    animate();
    SpinnerRotation::fade(*this, 1);
}

void QVActivityIndicator::stopAnimating() { SpinnerRotation::fade(*this, 0); }

} // namespace quoravel::views
