#include "cast/CastViewController.h"

#include "cast/CastPlayback.h"
#include "cast/CastVolumeSliderCell.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"

#include <algorithm>

namespace quoravel {

using namespace platform::ui;
using views::MenuViewControllerItem;

namespace {
std::shared_ptr<const Image> templateIcon(const char* name) {
    auto image = Image::named(name);
    return image ? image->withRenderingMode(Image::RenderingMode::AlwaysTemplate) : nullptr;
}
} // namespace

CastViewController::CastViewController(std::shared_ptr<CastScanner> scanner,
                                       std::shared_ptr<SetwavePlayer> setwavePlayer,
                                       std::shared_ptr<CastDeviceManager> deviceManager)
    : MenuViewController(ShowCancel::Yes), castScanner_(std::move(scanner)), deviceManager_(std::move(deviceManager)),
      setwavePlayer_(std::move(setwavePlayer)) {}

std::shared_ptr<CastViewController> CastViewController::make(std::shared_ptr<CastScanner> scanner,
                                                             std::shared_ptr<SetwavePlayer> setwavePlayer,
                                                             std::shared_ptr<CastDeviceManager> deviceManager) {
    if (!scanner || !setwavePlayer || !setwavePlayer->audioPlayer() || !deviceManager)
        platform::fatalError("CastViewController needs the scanner, the player and the connection");
    auto picker = std::make_shared<CastViewController>(std::move(scanner), std::move(setwavePlayer),
                                                       std::move(deviceManager));
    picker->setUpPresentation();
    picker->setDataSource(picker);
    picker->takeSnapshot();
    return picker;
}

void CastViewController::takeSnapshot() {
    rows_.clear();
    const auto& connected = deviceManager_->connectedDevice();
    if (deviceManager_->state() != CastDeviceManager::State::notConnected)
        rows_.push_back({Row::Kind::Volume, std::nullopt, false});
    rows_.push_back({Row::Kind::ThisDevice, std::nullopt, !connected.has_value()});
    for (const auto& receiver : castScanner_->devices())
        rows_.push_back({Row::Kind::Receiver, receiver, connected && *connected == receiver});
}

void CastViewController::reload() {
    takeSnapshot();
    reloadData();
}

void CastViewController::viewDidLoad() {
    MenuViewController::viewDidLoad();
    takeSnapshot();
}

long CastViewController::menuViewControllerNumberOfItems(views::MenuViewController&) {
    return static_cast<long>(rows_.size());
}

std::shared_ptr<const MenuViewControllerItem>
CastViewController::menuViewControllerItemForIndex(views::MenuViewController&, long index) {
    if (index < 0 || index >= static_cast<long>(rows_.size()))
        return nullptr;
    const Row& row = rows_[static_cast<std::size_t>(index)];
    const auto checked = row.checked ? MenuViewControllerItem::Checked::Yes : MenuViewControllerItem::Checked::No;
    switch (row.kind) {
    case Row::Kind::Volume:
        return nullptr;
    case Row::Kind::ThisDevice:
        return std::make_shared<MenuViewControllerItem>(templateIcon("Icon Local Speaker"), Device::current().model,
                                                        MenuViewControllerItem::Enabled::Yes, thisDeviceIdentifier,
                                                        checked);
    case Row::Kind::Receiver: {
        // A receiver without a name still gets a row one can read.
        const std::string& name = row.receiver->friendlyName;
        const std::string text = name.empty() ? row.receiver->deviceId : name;
        return std::make_shared<MenuViewControllerItem>(
            templateIcon(row.receiver->hasVideoOutput() ? "Icon TV" : "Icon Speaker"), text,
            MenuViewControllerItem::Enabled::Yes, text, checked);
    }
    }
    return nullptr;
}

std::shared_ptr<TableViewCell> CastViewController::cellForRow(TableView& table, const IndexPath& path) {
    if (path.row >= 0 && static_cast<std::size_t>(path.row) < rows_.size() &&
        rows_[static_cast<std::size_t>(path.row)].kind == Row::Kind::Volume)
        return CastVolumeSliderCell::make(deviceManager_);
    return MenuViewController::cellForRow(table, path);
}

void CastViewController::didSelectRow(TableView& table, const IndexPath& path) {
    table.deselectRow(path, Animated::Yes);
    if (path.row < 0 || static_cast<std::size_t>(path.row) >= rows_.size()) {
        MenuViewController::didSelectRow(table, path); // Cancel
        return;
    }
    const Row row = rows_[static_cast<std::size_t>(path.row)];
    auto& facade = *setwavePlayer_->audioPlayer();
    switch (row.kind) {
    case Row::Kind::Volume:
        return;
    case Row::Kind::Receiver: {
        auto devices = castScanner_->devices();
        auto current = std::find(devices.begin(), devices.end(), *row.receiver);
        if (current == devices.end()) {
            dismiss(Animated::Yes); // gone since the rows were made: as Cancel
            return;
        }
        // The receiver as it is now: it may have moved since the rows were made.
        CastPlayback::castToDevice(facade, *current, deviceManager_);
        break;
    }
    case Row::Kind::ThisDevice:
        CastPlayback::stopCasting(facade);
        break;
    }
    reload();
    showTableViewLayout();
    dismiss(Animated::Yes);
}

} // namespace quoravel
