/*
 * Drives the cast button and the volume row and reads back what they show. The button takes its
 * visibility from the scanner, which the tests feed by hand, and its colour, sprite and enabled
 * state from the connection manager. The volume row works in both directions: taps and pans go out
 * through the manager to the fake receiver, and the receiver's reports come back to redraw the
 * bar. Fades are stepped with advanceSeconds, while anything the fake receiver has to answer is
 * awaited with waitUntil.
 */
#include "cast/CastButton.h"
#include "cast/CastTestSupport.h"
#include "cast/CastVolumeSliderCell.h"
#include "platform/ui/ImageView.h"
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

// Keeps the pickers it is given instead of showing them, so a test can count them.
class RecordingPresenter : public CastPickerPresenter {
public:
    void presentCastPicker(std::shared_ptr<View> picker) override { presented.push_back(std::move(picker)); }
    std::vector<std::shared_ptr<View>> presented;
};

// Compares red, green and blue to within 1e-3 and leaves opacity out, since a dimmed button is
// checked through its alpha instead.
bool sameColor(Color a, Color b) {
    return std::abs(a.red - b.red) < 1e-3 && std::abs(a.green - b.green) < 1e-3 && std::abs(a.blue - b.blue) < 1e-3;
}

// A cast button in a root view on the virtual clock, over a scanner fed by
// hand and the connection to the fake receiver.
class CastButtonTest : public test::CastFixture {
protected:
    CastButtonTest() {
        Screen::resetMain();
        platform::CastScannerOptions options;
        options.browsing = platform::CastNetworkBrowsing::Off;
        options.preferences = preferences.get();
        scanner = CastScanner::make(
            platform::CastReceiverScanner::make(platform::CastReceiverFilter{test::kCastApp}, options));
        kitchen.deviceId = "kitchen";
        kitchen.friendlyName = "Kitchen";
    }
    // Makes a button whose picker factory counts its calls and checks that it is handed the
    // fixture's scanner. The button goes into the root view so that the driver can find and tap
    // it.
    std::shared_ptr<CastButton> makeButton() {
        auto button = CastButton::make(presenter, [this](const std::shared_ptr<CastScanner>& s) {
            ++pickersMade;
            EXPECT_EQ(s, scanner);
            return View::create({0, 0, 200, 100});
        }, scanner, manager);
        button->setFrame({0, 0, 40, 40});
        root->addSubview(button);
        return button;
    }

    std::shared_ptr<CastScanner> scanner;
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::shared_ptr<View> root = View::create({0, 0, 100, 44});
    test::ui::UiDriver ui{root, loop()};
    platform::CastReceiver kitchen;
    int pickersMade = 0;
};

TEST_F(CastButtonTest, showsOnlyWhileAReceiverIsKnown_fadingInAndOut) {
    auto button = makeButton();
    EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(button->isEnabled());

    // The report takes effect inside the call: the button is unhidden and enabled before any time
    // passes, and the opacity then catches up.
    scanner->receiverDidComeOnline(kitchen);
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(button->isEnabled());
    advanceSeconds(0.1);
    // The wide bounds show that the fade is under way at 0.1 s without fixing its curve; another
    // 0.15 s brings it to 0.25 s and full opacity.
    EXPECT_GT(button->layer().presentation().opacity, 0.2);
    EXPECT_LT(button->layer().presentation().opacity, 0.8);
    advanceSeconds(0.15);
    EXPECT_DOUBLE_EQ(button->layer().presentation().opacity, 1.0);

    scanner->receiverDidGoOffline(kitchen);
    EXPECT_FALSE(button->isHidden()) << "hidden only when the fade ends";
    advanceSeconds(0.25);
    EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(button->isEnabled());
}

// The receiver returns 0.1 s into the fade out. The end of that first fade must not hide the
// button any more, and the 0.5 s wait is long enough to bring such a late hide to light.
TEST_F(CastButtonTest, receiverBackDuringFadeOut_buttonStays) {
    auto button = makeButton();
    scanner->receiverDidComeOnline(kitchen);
    advanceSeconds(0.3);
    scanner->receiverDidGoOffline(kitchen);
    advanceSeconds(0.1);
    scanner->receiverDidComeOnline(kitchen);
    advanceSeconds(0.5);
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->alpha(), 1.0);
}

// No report follows the button's creation here, so it has to read the scanner's present list when
// it is made.
TEST_F(CastButtonTest, madeWhileReceiversKnown_showsAtOnce) {
    scanner->receiverDidComeOnline(kitchen);
    auto button = makeButton();
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(CastButtonTest, connectionState_spriteOnlyWhileConnecting_accentWhenConnected_whiteAfterFailure) {
    scanner->receiverDidComeOnline(kitchen);
    auto button = makeButton();
    ASSERT_EQ(button->imageView()->animationImages().size(), 4u) << "the sprite sheet gives four frames";
    ASSERT_TRUE(button->currentImage());
    EXPECT_TRUE(button->currentImage()->isTemplate());
    EXPECT_FALSE(button->imageView()->isAnimating());

    manager->setDevice(fake.receiver());
    manager->connect();
    // These checks run straight after connect, with no turn of the loop between, so the button
    // must follow the change to connecting at once.
    EXPECT_TRUE(button->imageView()->isAnimating());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->alpha(), 0.5);
    EXPECT_TRUE(sameColor(button->tintColor(), Color::white()));

    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::connected; }));
    EXPECT_FALSE(button->imageView()->isAnimating());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->alpha(), 1.0);
    EXPECT_TRUE(sameColor(button->tintColor(), CastButton::accentColor()));

    // Stopping the application on the receiver's side ends the connection from there, which must
    // turn the button white just as a connection that was never made.
    fake.stopApplication();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == State::notConnected; }));
    EXPECT_TRUE(sameColor(button->tintColor(), Color::white()));
    EXPECT_FALSE(button->imageView()->isAnimating());
}

TEST_F(CastButtonTest, tap_presentsAPicker_orDropsItWhenThePresenterHasGone) {
    scanner->receiverDidComeOnline(kitchen);
    auto button = makeButton();
    // Outlasts the fade in, so the tap meets a fully shown button.
    advanceSeconds(0.3);
    ASSERT_TRUE(ui.tap(CastButton::accessibilityIdentifierText));
    EXPECT_EQ(pickersMade, 1);
    EXPECT_EQ(presenter->presented.size(), 1u);

    // The fixture gives up its presenter. The factory still runs on the next tap, so the count
    // goes to 2, but the picker has no presenter left to go to.
    presenter.reset();
    ASSERT_TRUE(ui.tap(*button));
    EXPECT_EQ(pickersMade, 2);
}

// Pictures of the button's looks for a person to check, when
// QUORAVEL_UI_GALLERY names a folder.
TEST_F(CastButtonTest, gallery_castButtonStates) {
    const char* folder = std::getenv("QUORAVEL_UI_GALLERY");
    if (!folder)
        GTEST_SKIP() << "set QUORAVEL_UI_GALLERY to a folder to get the pictures";
    std::filesystem::path out(folder);
    std::filesystem::create_directories(out);
    scanner->receiverDidComeOnline(kitchen);
    auto strip = View::create({0, 0, 200, 44});
    strip->setBackgroundColor(Color(0.12, 0.12, 0.14));
    const State states[] = {State::notConnected, State::connecting, State::connected};
    for (int i = 0; i < 3; ++i) {
        // Neither presenter nor factory is needed, as these buttons are drawn and not tapped.
        auto button = CastButton::make({}, {}, scanner, manager);
        button->setFrame({10.0 + i * 60, 2, 40, 40});
        // Setting the look directly allows three states side by side, though the one manager they
        // share is in a single state. The buttons stand at x = 10, 70 and 130.
        button->applyConnectionState(states[i]);
        strip->addSubview(button);
    }
    // Lets the fade in finish, or the buttons would be drawn half transparent.
    advanceSeconds(0.3);
    auto written = render::Renderer::renderToPng(*strip, out / "cast_button_states.png", 3.0);
    ASSERT_TRUE(written) << written.error().text();
}

} // namespace
} // namespace quoravel

namespace quoravel {
namespace {

using namespace platform::ui;
using State = CastDeviceManager::State;

// The volume row in a root view, over the connection to the fake receiver.
class CastVolumeRowTest : public test::CastFixture {
protected:
    CastVolumeRowTest() { Screen::resetMain(); }
    // The layout is forced here because the tests read frames and tap buttons straight away.
    std::shared_ptr<CastVolumeSliderCell> makeRow() {
        auto row = CastVolumeSliderCell::make(manager);
        row->setFrame({0, 0, 300, 44});
        root->addSubview(row);
        root->layoutIfNeeded();
        return row;
    }
    void connectToFake() {
        manager->setDevice(fake.receiver());
        manager->connect();
        ASSERT_TRUE(waitUntil([&] { return manager->state() == State::connected; }));
        // Being connected doesn't yet mean that the receiver's volume is known. A row made before
        // that report would start at the wrong level, so the helper waits for both.
        ASSERT_TRUE(waitUntil([&] { return std::abs(manager->volume() - fake.volume()) < 1e-4; }));
    }
    // Counts the requests to change the volume that reached the receiver. Each comparison adds 0
    // or 1, and a plain text search is enough as the payload's other fields don't matter.
    std::size_t volumeRequests() {
        std::size_t n = 0;
        for (const auto& e : fake.received("urn:x-cast:com.google.cast.receiver"))
            n += e.payload.find("SET_VOLUME") != std::string::npos;
        return n;
    }
    std::shared_ptr<View> root = View::create({0, 0, 300, 44});
    test::ui::UiDriver ui{root, loop()};
};

TEST_F(CastVolumeRowTest, receiverMuteReport_onlyRedrawsTheBar_levelIsKept) {
    connectToFake();
    auto row = makeRow();
    EXPECT_NEAR(row->volume(), 0.5f, 1e-4) << "the bar starts at the receiver's volume";
    // Muted at 0.3: the row must read 0 while the receiver keeps its 0.3, so that unmuting can
    // bring the level back.
    fake.setVolume(0.3f, true);
    ASSERT_TRUE(waitUntil([&] { return manager->isMuted(); }));
    EXPECT_EQ(row->volume(), 0.0f);
    root->layoutIfNeeded();
    EXPECT_EQ(row->volumeBar()->frame().size.width, 0.0);
    // Gives a request sent by mistake the chance to go out before the count is taken.
    drain();
    EXPECT_EQ(volumeRequests(), 0u) << "a report is never sent back";
    EXPECT_NEAR(fake.volume(), 0.3f, 1e-4);

    fake.setVolume(0.6f, false);
    ASSERT_TRUE(waitUntil([&] { return std::abs(row->volume() - 0.6f) < 1e-4; }));
    EXPECT_EQ(volumeRequests(), 0u);
}

TEST_F(CastVolumeRowTest, buttonsAndPan_setTheReceiversVolume_onlyWhileConnected) {
    auto idle = makeRow();
    ASSERT_TRUE(ui.tap(CastVolumeSliderCell::rightButtonIdentifier));
    EXPECT_EQ(idle->volume(), 0.0f) << "nothing while not connected";

    connectToFake();
    auto row = makeRow();
    fake.setVolume(0.95f, false);
    ASSERT_TRUE(waitUntil([&] { return manager->volume() > 0.94f; }));
    // From here on the root holds two rows with the same identifiers, so the button is taken from
    // the row itself and not looked up by name.
    ASSERT_TRUE(ui.tap(*row->rightVolumeButton()));
    EXPECT_EQ(row->volume(), 1.0f);
    // The receiver confirms each change with a report; let it settle so an
    // older report can't redraw the bar after the next tap.
    ASSERT_TRUE(waitUntil([&] { return fake.volume() > 0.999f && manager->volume() > 0.999f; }));

    // One tap goes from 1.0 to 0, so the buttons jump to the ends of the range and don't move in
    // steps.
    ASSERT_TRUE(ui.tap(*row->leftVolumeButton()));
    ASSERT_TRUE(waitUntil([&] { return fake.volume() < 0.001f && manager->volume() < 0.001f; }));
    EXPECT_EQ(row->volume(), 0.0f);

    // Along the track: its middle is half volume, left of it nothing.
    Rect track = row->touchArea()->frame();
    Point middle{track.origin.x + track.size.width / 2, 22};
    // The finger goes down 20 points into the track and moves in two frames, first to 5 points
    // short of the middle and then onto it.
    ASSERT_TRUE(ui.pan({track.origin.x + 20, 22}, {{{middle.x - 5, 22}, test::ui::UiDriver::frame},
                                                  {middle, test::ui::UiDriver::frame}}));
    // Where the pan lands may be off by 0.01, but the value that reaches the receiver must match
    // the row's own to 1e-3, so the row's value is kept for comparison.
    float panned = row->volume();
    EXPECT_NEAR(panned, 0.5f, 0.01f);
    ASSERT_TRUE(waitUntil([&] { return std::abs(manager->volume() - panned) < 1e-3; }));
    EXPECT_NEAR(fake.volume(), panned, 1e-3);
    // The last point, x = 2, lies left of the track, so the level must stop at 0 and not go below
    // it.
    ASSERT_TRUE(ui.pan({track.origin.x + 20, 22}, {{{track.origin.x + 5, 22}, test::ui::UiDriver::frame},
                                                  {{2, 22}, test::ui::UiDriver::frame}}));
    EXPECT_EQ(row->volume(), 0.0f);
}

} // namespace
} // namespace quoravel
