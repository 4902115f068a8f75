/*
 * Drives a button from two sources: the scanner decides whether it is hidden, the connection
 * decides its tint and sprite, and both have a say in its opacity and in whether it can be
 * pressed. make() runs setUp(), which registers with both sources and applies what they already
 * report. After that the delegate callbacks do the updating, and a tap goes through pressed() to
 * the presenter.
 */
#include "cast/CastButton.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"

namespace quoravel {

using namespace platform::ui;

CastButton::CastButton(std::weak_ptr<CastPickerPresenter> presenter, CastPickerFactory factory,
                       std::shared_ptr<CastScanner> scanner, std::shared_ptr<CastDeviceManager> deviceManager)
    : Button(ButtonType::Custom, Rect{}), presenter_(std::move(presenter)), factory_(std::move(factory)),
      castScanner_(std::move(scanner)), deviceManager_(std::move(deviceManager)) {}

std::shared_ptr<CastButton> CastButton::make(std::weak_ptr<CastPickerPresenter> presenter, CastPickerFactory factory,
                                             std::shared_ptr<CastScanner> scanner,
                                             std::shared_ptr<CastDeviceManager> deviceManager) {
    // setUp() and the later callbacks use both objects without a null check. The presenter and the
    // factory may be missing; pressed() allows for that.
    if (!scanner || !deviceManager)
        platform::fatalError("CastButton needs the scanner and the connection");
    auto button = std::make_shared<CastButton>(std::move(presenter), std::move(factory), std::move(scanner),
                                               std::move(deviceManager));
    // Not done in the constructor, because setUp() calls shared_from_this(), which needs a
    // shared_ptr to own the button already.
    button->setUp();
    return button;
}

void CastButton::setUp() {
    setTintColor(Color::white());
    setAccessibilityIdentifier(accessibilityIdentifierText);
    auto self = std::static_pointer_cast<CastButton>(shared_from_this());
    castScanner_->setDelegate(std::weak_ptr<CastScannerDelegate>(self));
    std::weak_ptr<CastButton> weak = self;
    addTarget(
        [weak](Control&) {
            if (auto button = weak.lock())
                button->pressed();
        },
        ControlEvent::TouchUpInside);

    // Hidden until a receiver is known. Asking the scanner here covers receivers found before this
    // button became its delegate.
    setHidden(true);
    setEnabled(false);
    if (castScanner_->devicesAvailable())
        fadeIn();

    deviceManager_->setDelegate(std::weak_ptr<CastDeviceManagerDelegate>(self));

    if (auto icon = Image::named(iconAsset))
        setImage(icon->withRenderingMode(Image::RenderingMode::AlwaysTemplate), ControlState::Normal);
    if (auto sheet = Image::named(spriteAsset)) {
        std::vector<std::shared_ptr<const Image>> frames;
        for (auto& frame : sheet->sprites(Size{21, 16}, 4))
            frames.push_back(frame->withRenderingMode(Image::RenderingMode::AlwaysTemplate));
        imageView()->setAnimationImages(std::move(frames));
    }
    imageView()->setAnimationRepeatCount(1000);
    imageView()->setAnimationDuration(1.0);
    // The manager tells its delegate of changes only, so a button made during a connection has to
    // read the present state itself.
    applyConnectionState(deviceManager_->state());
}

void CastButton::fadeIn() {
    setEnabled(true);
    setHidden(false);
    setAlpha(0);
    View::animate(0.2, [this] { setAlpha(1.0); });
}

void CastButton::castScannerDevicesAvailable() { fadeIn(); }

void CastButton::castScannerNoDevicesAvailable() {
    std::weak_ptr<CastButton> weak = std::static_pointer_cast<CastButton>(shared_from_this());
    // Hiding waits for the end of the fade, which would not be seen if the button were hidden at
    // once.
    View::animate(0.2, [this] { setAlpha(0); }, [weak](bool) {
        auto button = weak.lock();
        // A receiver that came back during the fade keeps the button.
        if (!button || button->castScanner_->devicesAvailable())
            return;
        button->setEnabled(false);
        button->setHidden(true);
    });
}

void CastButton::castDeviceManagerDidChangeState(CastDeviceManager&, CastDeviceManagerState state) {
    applyConnectionState(state);
}

// Sets tint, sprite, enabled and alpha but not the hidden flag, so the alpha of 1.0 does not bring
// back a button hidden for want of a receiver.
void CastButton::applyConnectionState(CastDeviceManagerState state) {
    switch (state) {
    case CastDeviceManagerState::notConnected:
        setTintColor(Color::white());
        imageView()->stopAnimating();
        setEnabled(castScanner_->devicesAvailable());
        setAlpha(1.0);
        break;
    case CastDeviceManagerState::connecting:
        setTintColor(Color::white());
        imageView()->startAnimating();
        setEnabled(false);
        setAlpha(0.5);
        break;
    case CastDeviceManagerState::connected:
        setTintColor(accentColor());
        imageView()->stopAnimating();
        // A hidden button (no receiver known) stays disabled too.
        setEnabled(castScanner_->devicesAvailable());
        setAlpha(1.0);
        break;
    }
}

void CastButton::pressed() {
    // An empty factory gives a null picker, and nothing is presented when the picker is null or
    // the presenter has gone.
    auto picker = factory_ ? factory_(castScanner_) : nullptr;
    if (auto presenter = presenter_.lock(); presenter && picker)
        presenter->presentCastPicker(std::move(picker));
}

} // namespace quoravel
