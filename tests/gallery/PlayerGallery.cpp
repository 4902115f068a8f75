/*
 * Stages the full player against a loopback server and saves pictures of it, to be judged by eye,
 * in the folder "player". A test first builds records and covers with stage, then fills the queue
 * and puts the audio double at a fixed position, and then presents the screen. The server has to
 * know the routes before the player asks for them, so stage comes first. Time moves by settle,
 * which steps the fixture's clock and lays the window out, so a picture shows a screen that has
 * come to rest unless a test holds a touch on purpose.
 */
#include "GallerySupport.h"

#include "player/PlayerFixture.h"
#include "player/PlayerTrackScrubberView.h"
#include "player/SectionListViewController.h"
#include "platform/ui/controllers/Application.h"
#include "views/ButtonMenuViewController.h"

#include <cmath>

namespace quoravel::test {
namespace {

using player::FullPlayerViewController;

// A bright cover with a few soft shapes, so cross-fades, blur and the
// carousel's edges can be judged by eye.
platform::Image cover(double hue) {
    // Builds the picture as RGBA bytes, four to a pixel, 320 * 320 * 4 = 409600 in total. The hue
    // shifts the phase of the red and blue waves, so covers staged with different hues can be told
    // apart when they sit side by side in the carousel.
    const int size = 320;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double fx = x / double(size), fy = y / double(size);
            const double ring = std::hypot(fx - 0.62, fy - 0.38);
            // The sine maps to 0..1: with hue 0.55 at the left edge, sin(3.454) is about -0.307,
            // so r is about 0.346 and the byte becomes 88.
            double r = 0.5 + 0.5 * std::sin(6.28 * (hue + fx * 0.6));
            double g = 0.35 + 0.4 * fy;
            double b = 0.5 + 0.5 * std::cos(6.28 * (hue + fy * 0.5));
            // A grey disc with its centre at (0.62, 0.38) replaces the waves. It runs from 0.95 in
            // the middle to about 0.73 at its rim, which gives a hard edge to judge blur against.
            if (ring < 0.22)
                r = g = b = 0.95 - ring;
            // Rows lie one after another without padding: pixel (1, 1) starts at byte (320 + 1) *
            // 4 = 1284.
            auto* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            p[0] = static_cast<std::uint8_t>(255 * std::clamp(r, 0.0, 1.0));
            p[1] = static_cast<std::uint8_t>(255 * std::clamp(g, 0.0, 1.0));
            p[2] = static_cast<std::uint8_t>(255 * std::clamp(b, 0.0, 1.0));
            p[3] = 255;
        }
    }
    return *platform::Image::fromRgba(size, size, std::move(pixels));
}

class PlayerGallery : public PlayerFixture {
protected:
    // Registers a record and its cover on the server and returns the key under which the queue and
    // the cache lookups find it.
    std::string stage(const std::string& stem, double hue, const nlohmann::json& sections, bool restricted) {
        const auto key = uniqueKey(stem);
        auto json = setwaveJson(key, "Harbour Lights: a long night of deep house and slow disco");
        json["pictures"] = clientSamplePictures("https://" + host() + "/pics/" + stem);
        json["user"]["name"] = "DJ Marisol";
        json["audio_length"] = 7384;
        // A restricted record carries its tracklist under a different field and leaves the
        // ordinary one as an empty array, so the player has to take the restricted path to find
        // any sections.
        if (restricted) {
            json["soundexchange_sections"] = sections;
            json["sections"] = nlohmann::json::array();
        } else {
            json["sections"] = sections;
        }
        server.route("GET", key, jsonRoute(json));
        // Both picture sizes answer with the same 320-pixel cover, so whichever size a view asks
        // for, it gets the same image.
        server.route("GET", "/pics/" + stem + "/640.jpg",
                     LoopbackRoute{.body = *cover(hue).jpegData(0.92), .contentType = "image/jpeg"});
        server.route("GET", "/pics/" + stem + "/320.jpg",
                     LoopbackRoute{.body = *cover(hue).jpegData(0.92), .contentType = "image/jpeg"});
        return key;
    }

    // The second argument rises in steps of 900 and ends at 5400, below the 7384 length used by
    // the tests. Their progress of 1930 falls between 1800 and 2700, so it lies within the third
    // entry.
    nlohmann::json tracklist() {
        return nlohmann::json::array({track(1, 0, "Night Drive", "Lena Brooks"), track(2, 900, "Tidewater", "Okoro"),
                                      track(3, 1800, "Lanterns Over the Bay", "The Quiet Hours"),
                                      track(4, 2700, "Slow Current", "Mira Vale"), chapter(5, 3600, "Guest mix"),
                                      track(6, 4500, "Salt & Glass", "Ferro"), track(7, 5400, "Last Ferry", "Lena Brooks")});
    }

    // Splits the time into ten equal steps, 0.1 s each by default, so that work started in one
    // step can go on in the next. The final layout applies changes that the last step left
    // pending.
    void settle(double seconds = 1.0) {
        for (int i = 0; i < 10; ++i)
            advanceSeconds(seconds / 10);
        window->layoutIfNeeded();
    }
};

TEST_F(PlayerGallery, fullPlayerStates) {
    QUORAVEL_GALLERY_FOLDER(folder, "player");
    const auto before = stage("before", 0.1, tracklist(), false);
    const auto current = stage("current", 0.55, tracklist(), false);
    const auto after = stage("after", 0.8, tracklist(), false);
    // Index 1 makes the middle record current, which gives the carousel a neighbour on either
    // side.
    setQueue({item(before), item(current), item(after)}, 1);
    audio->setDuration(7384);
    audio->setProgress(1930);
    audio->setState(AudioState::Playing);
    auto screen = presentPlayer();
    player->sectionHelper().setSetwave(APICache::shared()->cachedSetwave(current)->setwave);
    // The neighbours arrive on their own time; without this wait the portrait could be taken with
    // an empty side.
    await([&] { return screen->artworkView()->leftItem() && screen->artworkView()->rightItem(); });
    settle();
    test::gallery::snap(*window, folder, "full-player-portrait");

    audio->setState(AudioState::PreparingToPlay);
    settle();
    test::gallery::snap(*window, folder, "full-player-buffering");
    // Back to playing before the rotation, so the buffering look does not carry over into the
    // landscape picture.
    audio->setState(AudioState::Playing);

    ASSERT_TRUE(platform::ui::Application::shared().rotate(platform::ui::InterfaceOrientation::LandscapeLeft));
    settle(1.0);
    test::gallery::snap(*window, folder, "full-player-landscape");
    ASSERT_TRUE(platform::ui::Application::shared().rotate(platform::ui::InterfaceOrientation::Portrait));
    settle(1.0);

    driver->tapAt(driver->centreOf(*screen->artworkView()), 2);
    settle(1.0);
    test::gallery::snap(*window, folder, "full-player-tracklist-open");
    // The cast gives null when another controller, or none, is presented; the sheet is then left
    // alone and the test goes on.
    if (auto sheet = dynamic_cast<player::SectionListViewController*>(screen->presentedViewController()))
        sheet->minimizeButtonPressed();
    settle(1.0);

    // The menu opens from its button, its close button standing in its place.
    ASSERT_TRUE(driver->tap("full_player_menu_button"));
    settle(1.0);
    test::gallery::snap(*window, folder, "full-player-menu");
    driver->tap(views::ButtonMenuViewController::closeButtonIdentifier);
    settle(1.0);

    // Dragged a third of the way down, still held.
    const auto artwork = screen->artworkView()->convertRectTo(screen->artworkView()->bounds(), nullptr);
    const platform::ui::Point start{artwork.midX(), artwork.minY() + 10};
    std::vector<ui::UiDriver::Step> steps;
    // Twenty steps of a sixtieth of the window's height add up to a third: in a window 667 high,
    // about 11.1 a step and 222 in total.
    for (int i = 1; i <= 20; ++i)
        steps.push_back({{start.x, start.y + i * window->bounds().height() / 60}, ui::UiDriver::frame});
    driver->pan(start, steps, false);
    settle(0.2);
    test::gallery::snap(*window, folder, "full-player-dragged-down");
    // Returns the finger to where it went down before lifting, so the drag ends without any net
    // travel.
    driver->moveHeld(start);
    settle(0.3);
    driver->lift();
    settle(1.0);
}

// A desktop window opened wide, then narrowed by the listener: the narrow
// picture should match full-player-portrait's layout.
TEST_F(PlayerGallery, desktopWindowWideThenNarrow) {
    QUORAVEL_GALLERY_FOLDER(folder, "player");
    const auto key = stage("wide", 0.55, tracklist(), false);
    setQueue({item(key)});
    audio->setDuration(7384);
    audio->setProgress(1930);
    audio->setState(AudioState::Playing);
    // Changes the screen and the window together, so that both report the same size. Orientation
    // follows from the shape: 1280 x 800 is landscape, 375 x 667 portrait, and a square would
    // count as portrait.
    auto resize = [&](double width, double height) {
        auto& screen = platform::ui::Screen::main();
        screen.bounds = {0, 0, width, height};
        screen.orientation = width > height ? platform::ui::InterfaceOrientation::LandscapeLeft
                                            : platform::ui::InterfaceOrientation::Portrait;
        window->setFrame(screen.bounds);
    };
    // Widened before the player is presented, so its first layout is already the wide one. The
    // later call narrows the same live screen.
    resize(1280, 800);
    auto screen = presentPlayer();
    player->sectionHelper().setSetwave(APICache::shared()->cachedSetwave(key)->setwave);
    settle();
    test::gallery::snap(*window, folder, "full-player-desktop-wide");
    resize(375, 667);
    settle();
    test::gallery::snap(*window, folder, "full-player-desktop-narrowed");
}

TEST_F(PlayerGallery, restrictedSetwave) {
    QUORAVEL_GALLERY_FOLDER(folder, "player");
    const auto key = stage("restricted", 0.3, tracklist(), true);
    setQueue({item(key, SeekRestriction::ForwardsOnly)});
    audio->setDuration(7384);
    audio->setProgress(1930);
    audio->setState(AudioState::Playing);
    auto screen = presentPlayer();
    settle();
    // A backward drag on the scrubber, held while the bubble shows.
    auto scrubber = screen->trackScrubberView()->scrubber();
    scrubber->layoutIfNeeded();
    const auto frame = scrubber->scrubber()->convertRectTo(scrubber->scrubber()->bounds(), window.get());
    // Puts the touch at the current progress: 1930 / 7384 is about 0.261, so on a bar 345 wide it
    // lands about 90 from the left edge. The two steps then go 40 and 80 to the left, which is
    // backwards in time.
    const double x = frame.x() + frame.width() * 1930.0 / 7384.0;
    driver->pan({x, frame.midY()}, {{{x - 40, frame.midY()}, ui::UiDriver::frame}, {{x - 80, frame.midY()}, ui::UiDriver::frame}},
                false);
    settle(0.5);
    test::gallery::snap(*window, folder, "full-player-restricted");
    driver->lift();
    settle(3.0);
    // The restricted tracklist sheet with its keep-listening row.
    auto sheet = player::SectionListViewController::create(screen->trackScrubberView()->setwavePlayer()
                                                               ? APICache::shared()->cachedSetwave(key)->setwave
                                                               : nullptr,
                                                           player);
    // The helper gets the sheet's own record, so the sheet and the player's section state speak of
    // the same tracklist.
    player->sectionHelper().setSetwave(sheet->setwave());
    screen->present(sheet, platform::ui::Animated::Yes);
    settle(1.0);
    test::gallery::snap(*window, folder, "tracklist-restricted");
}

} // namespace
} // namespace quoravel::test
