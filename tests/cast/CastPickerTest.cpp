/*
 * Opens the device picker in a window and follows a choice through to the player that ends up with
 * the sound. The player under test plays through a facade, which holds one selected player, local
 * or cast; CastPlayback ties that facade to the connection manager, so a picked receiver or a lost
 * connection changes the selection. The picker draws its rows from a snapshot taken when it opens,
 * and several tests change the scanner or the connection after that. The scripted media player
 * moves on when told to, so a local load is followed by makeItemReady and completeSeek.
 */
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
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "playback/SetwaveList.h"
#include "playback/SetwavePlayer.h"
#include "views/MenuTableViewCell.h"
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
        // Screen, device, audio session and application are shared by the whole process, so what
        // an earlier test left in them is cleared before and after.
        Screen::resetMain();
        Device::resetCurrent();
        platform::AudioSession::sharedInstance().reset();
        platform::CastScannerOptions options;
        options.browsing = platform::CastNetworkBrowsing::Off;
        options.preferences = preferences.get();
        scanner = CastScanner::make(
            platform::CastReceiverScanner::make(platform::CastReceiverFilter{test::kCastApp}, options));
        // Both receivers lead to the same fake one and differ in id, name and capabilities. The
        // living room has the bits 1 and 4, picture and sound, the kitchen just 4, sound.
        living = fake.receiver("living");
        living.friendlyName = "Living Room";
        living.capabilities = 1 | 4;
        kitchen = fake.receiver("kitchen");
        kitchen.friendlyName = "Kitchen";
        kitchen.capabilities = 4;
        // The order of these reports is the order of the rows, so Living Room comes before
        // Kitchen.
        scanner->receiverDidComeOnline(living);
        scanner->receiverDidComeOnline(kitchen);
        CastPlayback::install(*facade, manager);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // The driver is made last because it needs the window with its root controller in place.
        ui = std::make_unique<test::ui::UiDriver>(window, loop());
    }
    ~CastPickerTest() override {
        // The window goes first, before the shared application and screen are reset under it.
        window.reset();
        Application::resetShared();
        Screen::resetMain();
    }
    // Presents a new picker, which takes its snapshot now, and waits until the animation is over
    // so that its rows can be tapped.
    std::shared_ptr<CastViewController> open() {
        auto picker = CastViewController::make(scanner, player, manager);
        root->present(picker, Animated::Yes);
        settle(0.5);
        return picker;
    }
    // Runs animations for the given time and then the loop. The second drain picks up work that
    // the first one may have queued, and the layout comes last so that it sees the result.
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
        window->layoutIfNeeded();
    }
    bool isOpen() const { return root->presentedViewController() != nullptr; }
    // Asks the picker for its cells directly and not the screen, so a row counts even if it isn't
    // visible. The volume row is recognised by its type and gets the name "volume".
    std::vector<std::string> rowIdentifiers(CastViewController& picker) {
        std::vector<std::string> ids;
        long n = picker.numberOfRows(*picker.tableView(), 0);
        for (long i = 0; i < n; ++i) {
            auto cell = picker.cellForRow(*picker.tableView(), IndexPath::forRow(i, 0));
            ids.push_back(dynamic_cast<CastVolumeSliderCell*>(cell.get()) ? "volume" : cell->accessibilityIdentifier());
        }
        return ids;
    }
    // Gives null for the volume row, which is a different kind of cell.
    std::shared_ptr<views::MenuTableViewCell> row(CastViewController& picker, long index) {
        return std::dynamic_pointer_cast<views::MenuTableViewCell>(
            picker.cellForRow(*picker.tableView(), IndexPath::forRow(index, 0)));
    }
    // A row is ticked when its check view holds an image. The volume row counts as not ticked.
    bool ticked(CastViewController& picker, long index) {
        auto cell = row(picker, index);
        return cell && cell->checkView()->image() != nullptr;
    }
    // Returns whether the row could be selected, not whether the picker closed. The wait lets a
    // dismissal finish, so isOpen can be asked straight after.
    bool tapRow(CastViewController& picker, long index) {
        bool tapped = ui->selectRow(*picker.tableView(), IndexPath::forRow(index, 0));
        settle(0.5);
        return tapped;
    }

    std::shared_ptr<CastScanner> scanner;
    platform::CastReceiver living, kitchen;
    // The members from here to player are built from one another and are initialised from top to
    // bottom, so their order has to stay: logger and media before local, local before facade,
    // facade before player.
    std::shared_ptr<ReportingLogger> logger = std::make_shared<ReportingLogger>(5, 3, persister, uploader);
    std::shared_ptr<platform::ScriptedMediaPlayer> media = std::make_shared<platform::ScriptedMediaPlayer>();
    std::shared_ptr<ReportingAudioPlayerLocal> local =
        std::make_shared<ReportingAudioPlayerLocal>(logger, AudioPlayer::create(media));
    std::shared_ptr<ReportingAudioPlayerMessenger> facade = std::make_shared<ReportingAudioPlayerMessenger>(local);
    std::shared_ptr<SetwavePlayer> player = std::make_shared<SetwavePlayer>(
        facade, std::make_shared<SetwaveList>(nullptr), nullptr, nullptr);
    std::shared_ptr<Window> window = Window::create({0, 0, 375, 667});
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::unique_ptr<test::ui::UiDriver> ui;
};

TEST_F(CastPickerTest, notConnected_showsThisDeviceTickedThenReceiversAndCancel) {
    auto picker = open();
    EXPECT_EQ(rowIdentifiers(*picker),
              (std::vector<std::string>{"This Device", "Living Room", "Kitchen", "menu_close"}));
    // The label shows the device's model, while the identifier is the fixed text "This Device".
    EXPECT_EQ(row(*picker, 0)->textLabel()->text(), Device::current().model);
    EXPECT_TRUE(ticked(*picker, 0));
    EXPECT_FALSE(ticked(*picker, 1));
    EXPECT_EQ(row(*picker, 1)->textLabel()->text(), "Living Room");
    // Spaces in the receiver's name become underscores in the identifier.
    EXPECT_EQ(row(*picker, 1)->textLabel()->accessibilityIdentifier(), "queue_Living_Room_button");
    EXPECT_TRUE(row(*picker, 1)->imageView()->image()->isTemplate());
    // Video output shows a screen, audio only a speaker (same pixels as the asset).
    EXPECT_EQ(row(*picker, 1)->imageView()->image()->surface(), Image::named("Icon TV")->surface());
    EXPECT_EQ(row(*picker, 2)->imageView()->image()->surface(), Image::named("Icon Speaker")->surface());
    EXPECT_EQ(row(*picker, 0)->imageView()->image()->surface(), Image::named("Icon Local Speaker")->surface());
    ASSERT_TRUE(ui->find("This Device"));
    EXPECT_EQ(picker->cellHeight(), 51);
}

TEST_F(CastPickerTest, cancel_dismissesAndChangesNothing) {
    auto picker = open();
    // Kept so that the check below proves it is still the very same player, not just another local
    // one.
    auto before = facade->selectedReportingAudioPlayer();
    ASSERT_TRUE(ui->tap("menu_close"));
    settle(0.5);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), before);
    EXPECT_EQ(manager->state(), State::notConnected);
}

TEST_F(CastPickerTest, choosingAReceiver_castsThereAndDismisses_thenThisDeviceBringsItBack) {
    local->load(StreamInfo({}, platform::Url::parse("http://127.0.0.1/a.wav")), "1", "/u/a/", 40, {}, true);
    // The load waits for the scripted player: the item must be ready and the seek to 40 finished
    // before that position can be handed to the receiver.
    media->makeItemReady(600);
    media->completeSeek();
    auto picker = open();
    ASSERT_TRUE(tapRow(*picker, 1));
    EXPECT_FALSE(isOpen());
    // The cast is null if the local player is still selected, so this also proves that the facade
    // has switched.
    auto cast = std::dynamic_pointer_cast<ReportingAudioPlayerCast>(facade->selectedReportingAudioPlayer());
    ASSERT_TRUE(cast);
    // The receiver is a real one on loopback: by the time the picker has
    // gone, the connection may be made already.
    EXPECT_TRUE(manager->state() == State::connecting || manager->state() == State::connected)
        << static_cast<int>(manager->state());
    // The load message needs a finished connection, so it is awaited and not checked at once. It
    // carries on from 40, where the local player stood.
    ASSERT_TRUE(waitUntil([&] { return !receivedOfType("load").empty(); }));
    EXPECT_EQ(receivedOfType("load")[0]["data"]["start_seconds"], 40);

    auto again = open();
    // With a connection the volume row comes first and moves the others down by one: This Device
    // is now row 1 and Living Room row 2.
    EXPECT_EQ(rowIdentifiers(*again),
              (std::vector<std::string>{"volume", "This Device", "Living Room", "Kitchen", "menu_close"}));
    EXPECT_TRUE(ticked(*again, 2));
    EXPECT_FALSE(ticked(*again, 1));
    ASSERT_TRUE(tapRow(*again, 0));
    EXPECT_TRUE(isOpen()) << "the volume row does nothing";
    ASSERT_TRUE(tapRow(*again, 1));
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), local);
    EXPECT_EQ(manager->state(), State::notConnected);
}

TEST_F(CastPickerTest, receiverGoesAwayWhileCasting_thisDeviceTickedAndThePlayersPlayPlaysHere) {
    // The receiver's application gets the same 40 and 600 as the local player, so the position
    // brought back can be checked against the start.
    application.set(40, 600);
    local->load(StreamInfo({}, platform::Url::parse("http://127.0.0.1/a.wav")), "1", "/u/a/", 40, {}, true);
    media->makeItemReady(600);
    media->completeSeek();
    auto picker = open();
    ASSERT_TRUE(tapRow(*picker, 1));
    // Both conditions are needed: the connection must break after the receiver has taken over the
    // playback, not while it is still being handed over.
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::connected && !receivedOfType("load").empty(); }));
    fake.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::notConnected; }));
    // The fallback loads the item on the local player again, so the scripted player has to be told
    // once more that it is ready and the seek is done.
    media->makeItemReady(600);
    media->completeSeek();
    // Losing the receiver must not make this device start playing by itself; it waits for the play
    // call below.
    EXPECT_EQ(player->audioPlayer()->state(), AudioState::Paused);

    auto again = open();
    EXPECT_TRUE(ticked(*again, 0)) << "This Device";
    ASSERT_TRUE(ui->tap("menu_close"));
    settle(0.5);
    player->play();
    EXPECT_EQ(player->audioPlayer()->state(), AudioState::Playing);
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), local);
    // Where the receiver's estimate had run to: the picker's animations
    // move the clock a little.
    EXPECT_GE(local->progress(), 40);
    EXPECT_LE(local->progress(), 42);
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

    EXPECT_FALSE(isOpen());

    // A connection to the kitchen has been started by now, so this picker begins with the volume
    // row, and row 2 is Living Room and no longer the kitchen.
    auto stale = open();
    scanner->receiverDidGoOffline(living);
    auto before = facade->selectedReportingAudioPlayer();
    ASSERT_TRUE(tapRow(*stale, 2)); // Living Room, gone now
    EXPECT_FALSE(isOpen()) << "handled as Cancel";
    EXPECT_EQ(facade->selectedReportingAudioPlayer(), before);
}

TEST_F(CastPickerTest, receiverChangeReport_updatesTheListedReceiver_nameShownAndCastGoesToTheCurrentAddress) {
    // A new name and a screen: the next picker shows them.
    auto renamed = kitchen;
    renamed.friendlyName = "Kitchen Speaker";
    renamed.capabilities = 1 | 4;
    scanner->receiverDidChange(renamed);
    ASSERT_EQ(scanner->devices().size(), 2u);
    EXPECT_EQ(scanner->devices()[1].friendlyName, "Kitchen Speaker") << "in its place in the list";
    auto picker = open();
    EXPECT_EQ(rowIdentifiers(*picker),
              (std::vector<std::string>{"This Device", "Living Room", "Kitchen Speaker", "menu_close"}));
    EXPECT_EQ(row(*picker, 2)->imageView()->image()->surface(), Image::named("Icon TV")->surface());
    ASSERT_TRUE(ui->tap("menu_close"));
    settle(0.5);

    // Drawn while the receiver was elsewhere; it moves back before the tap:
    // the cast goes where the receiver is now.
    auto away = renamed;
    // The fake receiver isn't reached through port 1, so a cast that used the receiver as it was
    // drawn would not connect.
    away.port = 1;
    scanner->receiverDidChange(away);
    auto stale = open();
    scanner->receiverDidChange(renamed);
    // Nothing is connected yet, so there is no volume row and row 2 is the kitchen. The tap has to
    // look the receiver up in the scanner again to get its present port.
    ASSERT_TRUE(tapRow(*stale, 2));
    ASSERT_TRUE(manager->connectedDevice());
    EXPECT_EQ(manager->connectedDevice()->port, kitchen.port);
    EXPECT_EQ(manager->connectedDevice()->friendlyName, "Kitchen Speaker");
    EXPECT_TRUE(waitUntil([&] { return manager->state() == State::connected; }));
}

TEST_F(CastPickerTest, receiverReportedOnlineTwice_aChangeReportRenamesEveryRowOfIt) {
    // The kitchen is now listed twice. The entries aren't merged, so the change report must reach
    // both, or one row would keep the old name.
    scanner->receiverDidComeOnline(kitchen);
    ASSERT_EQ(scanner->devices().size(), 3u);
    auto renamed = kitchen;
    renamed.friendlyName = "Kitchen Speaker";
    scanner->receiverDidChange(renamed);
    auto picker = open();
    EXPECT_EQ(rowIdentifiers(*picker), (std::vector<std::string>{"This Device", "Living Room", "Kitchen Speaker",
                                                                 "Kitchen Speaker", "menu_close"}));
}

// The picker for a person to look at, when QUORAVEL_UI_GALLERY names a folder.
TEST_F(CastPickerTest, gallery_devicePicker) {
    const char* folder = std::getenv("QUORAVEL_UI_GALLERY");
    if (!folder)
        GTEST_SKIP() << "set QUORAVEL_UI_GALLERY to a folder to get the pictures";
    std::filesystem::path out(folder);
    std::filesystem::create_directories(out);
    auto picker = open();
    auto written = render::Renderer::renderToPng(*window, out / "cast_device_picker.png", 2.0);
    ASSERT_TRUE(written) << written.error().text();

    manager->setDevice(fake.receiver());
    manager->connect();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::connected; }));
    // The open picker keeps the rows it was made with, so it is closed and a new one is opened to
    // show the connected state.
    picker->dismiss(Animated::No);
    settle(0.1);
    auto connected = open();
    written = render::Renderer::renderToPng(*window, out / "cast_device_picker_connected.png", 2.0);
    ASSERT_TRUE(written) << written.error().text();
}

} // namespace
} // namespace quoravel
