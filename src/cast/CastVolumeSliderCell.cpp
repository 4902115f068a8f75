#include "cast/CastVolumeSliderCell.h"

#include "cast/CastButton.h"
#include "platform/ui/Image.h"
#include "platform/ui/input/PanGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace quoravel {

using namespace platform::ui;

namespace {
float clampVolume(float level) {
    if (std::isnan(level) || level < 0)
        return 0;
    return std::min(level, 1.0f);
}
} // namespace

CastVolumeSliderCell::CastVolumeSliderCell(std::shared_ptr<CastDeviceManager> deviceManager)
    : TableViewCell(TableViewCellStyle::Default), deviceManager_(std::move(deviceManager)) {}

std::shared_ptr<CastVolumeSliderCell> CastVolumeSliderCell::make(std::shared_ptr<CastDeviceManager> deviceManager) {
    if (!deviceManager)
        platform::fatalError("CastVolumeSliderCell needs the connection");
    auto cell = std::make_shared<CastVolumeSliderCell>(std::move(deviceManager));
    cell->setUp();
    return cell;
}

void CastVolumeSliderCell::setUp() {
    setSelectionStyle(TableViewCellSelectionStyle::None);
    auto makeButton = [&](const char* asset, const char* identifier) {
        auto button = Button::create(ButtonType::Custom);
        if (auto image = Image::named(asset))
            button->setImage(image->withRenderingMode(Image::RenderingMode::AlwaysTemplate), ControlState::Normal);
        button->setTintColor(CastButton::accentColor());
        button->setAccessibilityIdentifier(identifier);
        contentView()->addSubview(button);
        return button;
    };
    left_ = makeButton("Icon Local Speaker Off", leftButtonIdentifier);
    right_ = makeButton("Icon Local Speaker", rightButtonIdentifier);

    track_ = View::create();
    track_->setBackgroundColor(Color::black(0.1));
    track_->layer().setCornerRadius(2);
    track_->setClipsToBounds(true);
    contentView()->addSubview(track_);
    bar_ = View::create();
    bar_->setBackgroundColor(CastButton::accentColor());
    track_->addSubview(bar_);
    touchArea_ = View::create();
    touchArea_->setBackgroundColor(Color::clear());
    touchArea_->setAccessibilityIdentifier(trackIdentifier);
    contentView()->addSubview(touchArea_);
    separator_ = View::create();
    separator_->setBackgroundColor(Color::black(0.1));
    contentView()->addSubview(separator_);

    std::weak_ptr<CastVolumeSliderCell> weak = std::static_pointer_cast<CastVolumeSliderCell>(shared_from_this());
    left_->addTarget([weak](Control&) { if (auto cell = weak.lock()) cell->leftVolumeButtonPressed(); },
                     ControlEvent::TouchUpInside);
    right_->addTarget([weak](Control&) { if (auto cell = weak.lock()) cell->rightVolumeButtonPressed(); },
                      ControlEvent::TouchUpInside);
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->addTarget([weak](GestureRecognizer& recognizer) {
        if (auto cell = weak.lock())
            cell->volumePanned(static_cast<PanGestureRecognizer&>(recognizer));
    });
    touchArea_->addGestureRecognizer(pan);

    show(deviceManager_->hasSession() ? deviceManager_->volume() : 0);
    deviceManager_->setVolumeListener([weak](float level, bool muted) {
        if (auto cell = weak.lock())
            cell->receiverVolumeChanged(level, muted);
    });
}

void CastVolumeSliderCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    Rect content = contentView()->bounds();
    double side = content.size.height;
    left_->setFrame({0, 0, side, side});
    right_->setFrame({content.size.width - side, 0, side, side});
    double trackX = side + 10;
    double trackWidth = std::max(0.0, content.size.width - 2 * side - 20);
    track_->setFrame({trackX, (side - 4) / 2, trackWidth, 4});
    bar_->setFrame({0, 0, trackWidth * shown_, 4});
    touchArea_->setFrame({trackX, 0, trackWidth, side});
    separator_->setFrame({0, side - 1, content.size.width, 1});
}

void CastVolumeSliderCell::show(float level) {
    shown_ = clampVolume(level);
    setNeedsLayout();
}

void CastVolumeSliderCell::setVolume(float level) {
    show(level);
    deviceManager_->setVolume(shown_);
}

void CastVolumeSliderCell::receiverVolumeChanged(float level, bool muted) { show(muted ? 0 : level); }

void CastVolumeSliderCell::leftVolumeButtonPressed() {
    if (deviceManager_->state() == CastDeviceManager::State::notConnected)
        return;
    setVolume(0);
}

void CastVolumeSliderCell::rightVolumeButtonPressed() {
    if (deviceManager_->state() == CastDeviceManager::State::notConnected)
        return;
    setVolume(deviceManager_->volume() + 0.1f);
}

void CastVolumeSliderCell::volumePanned(PanGestureRecognizer& pan) {
    if (deviceManager_->state() == CastDeviceManager::State::notConnected)
        return;
    if (pan.state() != GestureRecognizerState::Changed)
        return;
    double width = touchArea_->bounds().size.width;
    if (width <= 0)
        return;
    setVolume(static_cast<float>(pan.locationInView(touchArea_.get()).x / width));
}

} // namespace quoravel
