#pragma once

#include "cast/CastDeviceManager.h"
#include "cast/CastScanner.h"
#include "platform/ui/controls/Button.h"

#include <functional>
#include <memory>

namespace quoravel {

// Shows the device picker the cast button makes; the screen that holds the
// button (its view controller) serves it. Main thread.
class CastPickerPresenter {
public:
    virtual ~CastPickerPresenter() = default;
    virtual void presentCastPicker(std::shared_ptr<platform::ui::View> picker) = 0;
};

// Makes a device picker over the scanner's receivers, for one tap.
using CastPickerFactory = std::function<std::shared_ptr<platform::ui::View>(const std::shared_ptr<CastScanner>&)>;

// The cast icon: visible only while discovery knows a receiver, showing
// the connection state by tint and, while connecting, a turning sprite; a
// tap presents the device picker.
//
// Main thread only. Made with `make`, which makes it the delegate of the
// scanner and of the connection (the one made last is told). Holds the
// presenter weakly and the two shared objects strongly.
class CastButton : public platform::ui::Button, public CastScannerDelegate, public CastDeviceManagerDelegate {
public:
    static constexpr const char* iconAsset = "Full Player Chromecast Icon";
    static constexpr const char* spriteAsset = "Full Player Chromecast Sprite";
    static constexpr const char* accessibilityIdentifierText = "full_player_cast_button";

    static std::shared_ptr<CastButton> make(std::weak_ptr<CastPickerPresenter> presenter, CastPickerFactory factory,
                                            std::shared_ptr<CastScanner> scanner,
                                            std::shared_ptr<CastDeviceManager> deviceManager);
    CastButton(std::weak_ptr<CastPickerPresenter> presenter, CastPickerFactory factory,
               std::shared_ptr<CastScanner> scanner, std::shared_ptr<CastDeviceManager> deviceManager);

    void castScannerDevicesAvailable() override;
    void castScannerNoDevicesAvailable() override;
    void castDeviceManagerDidChangeState(CastDeviceManager& manager, CastDeviceManagerState state) override;
    void applyConnectionState(CastDeviceManagerState state);

    static platform::ui::Color accentColor() { return {0x52 / 255.0, 0xaa / 255.0, 0xd8 / 255.0, 1.0}; }

private:
    void setUp();
    void pressed();
    void fadeIn();

    std::weak_ptr<CastPickerPresenter> presenter_;
    CastPickerFactory factory_;
    std::shared_ptr<CastScanner> castScanner_;
    std::shared_ptr<CastDeviceManager> deviceManager_;
};

} // namespace quoravel
