#include "cast/CastPlayback.h"
#include "cast/CastViewController.h"
#include "cast/CastTestSupport.h"
#include "cast/ReportingAudioPlayerCast.h"
#include "cast/CastVolumeSliderCell.h"
#include "playback/AudioPlayer.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "platform/media/AudioSession.h"
#include "platform/media/ScriptedMediaPlayer.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/render/Renderer.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace quoravel {
namespace {

using namespace platform::ui;
using State = CastDeviceManager::State;

// The picker over a hand-fed scanner holding the fake receiver and a
// second one, the facade of a local player, and the connection to the fake.
class CastPickerTest : public test::CastFixture {
protected:
    CastPickerTest() {
        Screen::resetMain();
        Device::resetCurrent();
        platform::AudioSession::sharedInstance().reset();
        platform::CastScannerOptions options;
        options.browsing = platform::CastNetworkBrowsing::Off;
        options.preferences = preferences.get();
        scanner = CastScanner::make(
            platform::CastReceiverScanner::make(platform::CastReceiverFilter{test::kCastApp}, options));
        living = fake.receiver("living");
        living.friendlyName = "Living Room";
        living.capabilities = 1 | 4;
        kitchen = fake.receiver("kitchen");
        kitchen.friendlyName = "Kitchen";
        kitchen.capabilities = 4;
        scanner->receiverDidComeOnline(living);
        scanner->receiverDidComeOnline(kitchen);
        CastPlayback::install(*facade, manager);
    }
    std::shared_ptr<CastViewController> open() {
        auto picker = CastViewController::make(scanner, facade, manager);
        picker->onDismiss = [this] { ++dismissals; };
        picker->setFrame({0, 0, 320, 400});
        root->addSubview(picker);
        root->layoutIfNeeded();
        return picker;
    }
    std::vector<std::string> rowIdentifiers(CastViewController& picker) {
        std::vector<std::string> ids;
        long n = picker.numberOfRows(*picker.tableView(), 0);
        for (long i = 0; i < n; ++i) {
            auto cell = picker.tableView()->cellForRow(IndexPath::forRow(i, 0));
            if (!cell)
                cell = picker.cellForRow(*picker.tableView(), IndexPath::forRow(i, 0));
            ids.push_back(dynamic_cast<CastVolumeSliderCell*>(cell.get()) ? "volume" : cell->accessibilityIdentifier());
        }
        return ids;
    }
    std::string rowText(CastViewController& picker, long row) {
        return picker.cellForRow(*picker.tableView(), IndexPath::forRow(row, 0))->textLabel()->text();
    }
    bool tapRow(CastViewController& picker, long row) { return ui.selectRow(*picker.tableView(), IndexPath::forRow(row, 0)); }

    std::shared_ptr<CastScanner> scanner;
    platform::CastReceiver living, kitchen;
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<View> root = View::create({0, 0, 320, 400});
    test::ui::UiDriver ui{root, loop()};
    int dismissals = 0;
};

TEST_F(CastPickerTest, notConnected_showsThisDeviceTickedThenReceiversAndCancel) {
    auto picker = open();
    EXPECT_EQ(rowIdentifiers(*picker),
              (std::vector<std::string>{"This Device", "Living Room", "Kitchen", "menu_close"}));
    EXPECT_EQ(rowText(*picker, 0), Device::current().model + "  \u2713");
    EXPECT_EQ(rowText(*picker, 1), "Living Room");
    auto living = picker->cellForRow(*picker->tableView(), IndexPath::forRow(1, 0));
    auto kitchen = picker->cellForRow(*picker->tableView(), IndexPath::forRow(2, 0));
    EXPECT_EQ(living->textLabel()->accessibilityIdentifier(), "queue_Living_Room_button");
    ASSERT_TRUE(ui.find("This Device"));
    (void)kitchen;
}

TEST_F(CastPickerTest, choosingAReceiver_castsThereAndDismisses_thenThisDeviceBringsItBack) {
    local->load(StreamInfo({}, platform::Url::parse("http://127.0.0.1/a.wav")), "1", "/u/a/", 40, {}, true);
    media->makeItemReady(600);
    media->completeSeek();
    auto picker = open();
    ASSERT_TRUE(tapRow(*picker, 1));
    EXPECT_EQ(dismissals, 1);
    auto cast = std::dynamic_pointer_cast<ReportingAudioPlayerCast>(facade->selectedReportingAudioPlayer());
    ASSERT_TRUE(cast);
    EXPECT_EQ(manager->state(), State::connecting);
    ASSERT_TRUE(waitUntil([&] { return !receivedOfType("load").empty(); }));
    EXPECT_EQ(receivedOfType("load")[0]["data"]["start_seconds"], 40);

    auto again = open();
    EXPECT_EQ(rowIdentifiers(*again),
              (std::vector<std::string>{"volume", "This Device", "Living Room", "Kitchen", "menu_close"}));
    EXPECT_EQ(rowText(*again, 2), "Living Room  \u2713");
    ASSERT_TRUE(tapRow(*again, 0));
    EXPECT_EQ(dismissals, 1) << "the volume row does nothing";
    ASSERT_TRUE(tapRow(*again, 1));
    EXPECT_EQ(dismissals, 2);
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), local);
    EXPECT_EQ(manager->state(), State::notConnected);
}

TEST_F(CastPickerTest, rowsFollowTheSnapshot_aConnectionChangeOrVanishedReceiverDoesNotShiftTaps) {
    auto picker = open();
    // The connection starts elsewhere while the picker is open: a tap on
    // row 2 is still the kitchen, as drawn.
    manager->setDevice(living);
    manager->connect();
    ASSERT_TRUE(tapRow(*picker, 2));
    ASSERT_TRUE(manager->connectedDevice());
    EXPECT_EQ(manager->connectedDevice()->deviceId, "kitchen");

    auto stale = open();
    scanner->receiverDidGoOffline(living);
    auto before = facade->selectedReportingAudioPlayer();
    int dismissed = dismissals;
    ASSERT_TRUE(tapRow(*stale, 2)); // Living Room, gone now
    EXPECT_EQ(dismissals, dismissed + 1) << "handled as Cancel";
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), before);
}

// The picker for a person to look at, when QUORAVEL_UI_GALLERY names a folder.
TEST_F(CastPickerTest, gallery_devicePicker) {
    const char* folder = std::getenv("QUORAVEL_UI_GALLERY");
    if (!folder)
        GTEST_SKIP() << "set QUORAVEL_UI_GALLERY to a folder to get the pictures";
    std::filesystem::path out(folder);
    std::filesystem::create_directories(out);
    auto picker = open();
    advanceSeconds(0.5);
    root->layoutIfNeeded();
    auto written = render::Renderer::renderToPng(*root, out / "cast_device_picker.png", 2.0);
    ASSERT_TRUE(written) << written.error().text();

    manager->setDevice(fake.receiver());
    manager->connect();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::connected; }));
    auto connected = open();
    advanceSeconds(0.5);
    root->layoutIfNeeded();
    written = render::Renderer::renderToPng(*root, out / "cast_device_picker_connected.png", 2.0);
    ASSERT_TRUE(written) << written.error().text();
}

} // namespace
} // namespace quoravel
