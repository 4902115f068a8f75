#include "cast/CastViewController.h"

#include "cast/CastPlayback.h"
#include "cast/CastVolumeSliderCell.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <algorithm>

namespace quoravel {

using namespace platform::ui;

namespace {
std::string rowLabelIdentifier(std::string text) {
    std::replace(text.begin(), text.end(), ' ', '_');
    return "queue_" + text + "_button";
}
} // namespace

CastViewController::CastViewController(std::shared_ptr<CastScanner> scanner,
                                       std::shared_ptr<ReportingAudioPlayerMessenger> facade,
                                       std::shared_ptr<CastDeviceManager> deviceManager)
    : castScanner_(std::move(scanner)), facade_(std::move(facade)), deviceManager_(std::move(deviceManager)) {}

std::shared_ptr<CastViewController> CastViewController::make(std::shared_ptr<CastScanner> scanner,
                                                             std::shared_ptr<ReportingAudioPlayerMessenger> facade,
                                                             std::shared_ptr<CastDeviceManager> deviceManager) {
    if (!scanner || !facade || !deviceManager)
        platform::fatalError("CastViewController needs the scanner, the player and the connection");
    auto picker = std::make_shared<CastViewController>(std::move(scanner), std::move(facade), std::move(deviceManager));
    picker->setUp();
    return picker;
}

void CastViewController::setUp() {
    setBackgroundColor(Color::white());
    table_ = std::make_shared<TableView>();
    table_->setRowHeight(50);
    auto self = std::static_pointer_cast<CastViewController>(shared_from_this());
    table_->setDataSource(std::weak_ptr<TableViewDataSource>(self));
    table_->setDelegate(std::weak_ptr<TableViewDelegate>(self));
    addSubview(table_);
    reload();
}

void CastViewController::layoutSubviews() {
    View::layoutSubviews();
    table_->setFrame(bounds());
}

void CastViewController::reload() {
    rows_.clear();
    const auto& connected = deviceManager_->connectedDevice();
    if (deviceManager_->state() != CastDeviceManager::State::notConnected)
        rows_.push_back({Row::Kind::Volume, std::nullopt, false});
    rows_.push_back({Row::Kind::ThisDevice, std::nullopt, !connected.has_value()});
    for (const auto& receiver : castScanner_->devices())
        rows_.push_back({Row::Kind::Receiver, receiver, connected && *connected == receiver});
    rows_.push_back({Row::Kind::Cancel, std::nullopt, false});
    table_->reloadData();
}

long CastViewController::numberOfRows(TableView&, long) { return static_cast<long>(rows_.size()); }

std::shared_ptr<TableViewCell> CastViewController::cellForRow(TableView&, const IndexPath& path) {
    const Row& row = rows_.at(static_cast<std::size_t>(path.row));
    if (row.kind == Row::Kind::Volume)
        return CastVolumeSliderCell::make(deviceManager_);
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default);
    std::string text, identifier, icon;
    switch (row.kind) {
    case Row::Kind::ThisDevice:
        text = Device::current().model;
        identifier = thisDeviceIdentifier;
        icon = "Icon Local Speaker";
        break;
    case Row::Kind::Receiver:
        text = row.receiver->friendlyName;
        identifier = row.receiver->friendlyName;
        icon = row.receiver->hasVideoOutput() ? "Icon TV" : "Icon Speaker";
        break;
    default:
        text = "Cancel";
        identifier = cancelIdentifier;
        break;
    }
    cell->textLabel()->setText(text);
    cell->textLabel()->setAccessibilityIdentifier(rowLabelIdentifier(text));
    cell->setAccessibilityIdentifier(identifier);
    if (!icon.empty())
        if (auto image = Image::named(icon))
            cell->imageView()->setImage(image->withRenderingMode(Image::RenderingMode::AlwaysTemplate));
    if (row.checked)
        cell->textLabel()->setText(text + "  \u2713");
    return cell;
}

void CastViewController::didSelectRow(TableView& table, const IndexPath& path) {
    table.deselectRow(path, Animated::Yes);
    if (path.row < 0 || static_cast<std::size_t>(path.row) >= rows_.size())
        return;
    Row row = rows_[static_cast<std::size_t>(path.row)];
    switch (row.kind) {
    case Row::Kind::Volume:
        return;
    case Row::Kind::Cancel:
        dismiss();
        return;
    case Row::Kind::Receiver: {
        auto devices = castScanner_->devices();
        if (std::find(devices.begin(), devices.end(), *row.receiver) == devices.end()) {
            dismiss(); // gone since the rows were made: as Cancel
            return;
        }
        CastPlayback::castToDevice(*facade_, *row.receiver, deviceManager_);
        break;
    }
    case Row::Kind::ThisDevice:
        CastPlayback::stopCasting(*facade_);
        break;
    }
    reload();
    dismiss();
}

void CastViewController::dismiss() {
    if (auto done = onDismiss)
        done();
}

} // namespace quoravel
