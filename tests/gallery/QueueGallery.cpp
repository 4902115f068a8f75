/*
 * Draws the mini player bar and the queue screen to PNG files in the folder "queue". Records come
 * from the loopback service, while a scripted media double supplies duration and clock and a
 * scripted transport answers the request for a suggestion. A test serves the records first, then
 * sets the queue, then waits until titles and pictures have loaded before it draws.
 */
#include "gallery/GallerySupport.h"
#include "queue/MiniPlayerView.h"
#include "queue/QueueScreenFixture.h"

#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/ui/render/Renderer.h"

namespace quoravel::test {
namespace {

using namespace platform::ui;

// The mini player bar and the queue screen in their states, made by the
// program's container over the real queue, with records and pictures from
// the loopback service; the queue opened from the full player's button.
class QueueGallery : public QueueScreenFixture {
protected:
    // Lets 0.6 s pass before drawing, so it suits screens at rest. A failed render marks the test
    // as failed but lets the remaining pictures be made.
    void snapshot(const std::filesystem::path& folder, const std::string& name) {
        settle(0.6);
        EXPECT_TRUE(render::Renderer::renderToPng(*window, folder / (name + ".png")));
    }
    // The fourth record is in no test's starting queue; it is there for the suggestion that
    // queueScreen_states answers with.
    void serveThree() {
        serveSetwave("/dj-nova/night-drive/", "Night Drive", "DJ Nova", "nova", {190, 70, 60});
        serveSetwave("/mc-rowan/long-weekend/", "Long Weekend Sessions Vol. 4", "MC Rowan", "rowan", {60, 120, 190});
        serveSetwave("/lena/sunrise/", "Sunrise Set", "Léna", "lena", {220, 170, 60});
        serveSetwave("/suggested/deep/", "Deep Suggestion", "Someone Else", "deep", {90, 160, 110});
    }
};

TEST_F(QueueGallery, miniPlayerBar_states) {
    QUORAVEL_GALLERY_FOLDER(folder, "queue");
    serveThree();
    auto page = std::make_shared<ViewController>();
    show(page);
    page->view()->setBackgroundColor(Color{0.93, 0.94, 0.95, 1});
    // Makes a fresh bar on each call and pins it a given distance above the page's bottom. The
    // autoresizing mask is turned off first, as it would otherwise add constraints that conflict
    // with these. The second bar sits 60 higher, leaving the empty one in view below it.
    auto add = [&](double bottom) {
        auto bar = screens.miniPlayer();
        bar->setTranslatesAutoresizingMaskIntoConstraints(false);
        page->view()->addSubview(bar);
        layout::ConstraintBuilder(bar).left().install();
        layout::ConstraintBuilder(bar).right().install();
        layout::ConstraintBuilder(bar).bottom().minus(bottom).install();
        return bar;
    };
    add(0);
    snapshot(folder, "mini_player_empty");
    setQueue({entry("/dj-nova/night-drive/", 1)}, 0);
    auto filled = add(60);
    ASSERT_TRUE(waitUntil([&] { return filled->titleLabel()->text() == "Night Drive"; }));
    // Title and artwork load separately, so each has its own wait; the artwork counts as loaded
    // once it is no longer the default image.
    ASSERT_TRUE(waitUntil([&] { return filled->artwork() != Image::named("Default Setwave"); }));
    media->makeItemReady(3600);
    facade->play();
    // 1300 of 3600 seconds puts the progress at about 36 percent.
    media->advanceClock(1300);
    snapshot(folder, "mini_player_playing");
}

TEST_F(QueueGallery, queueScreen_states) {
    QUORAVEL_GALLERY_FOLDER(folder, "queue");
    serveThree();
    setQueue({entry("/dj-nova/night-drive/", 1), entry("/mc-rowan/long-weekend/", 2), entry("/lena/sunrise/", 3)}, 1);
    showFullPlayer();
    // Moves from index 1 to the third and last entry. The request for what comes next is then
    // answered with the suggested record, which brings the list to the four rows awaited below.
    queue->gotoNext();
    settle(0.1);
    ASSERT_TRUE(transport->answer(SetwaveList::kNextPath,
                                  nlohmann::json{{"up_next", true}, {"key", "/suggested/deep/"}, {"id", 9}}));
    openQueue();
    media->makeItemReady(3600);
    facade->play();
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        for (long r = 0; r < 4; ++r)
            if (!row(r) || row(r)->setwaveTitleLabel()->text().empty() ||
                row(r)->artworkView()->image() == Image::named("Default Setwave"))
                return false;
        return screen->backgroundView()->image() != nullptr;
    }));
    snapshot(folder, "queue_rows");

    // Mid-swipe: the row past the threshold over the red box.
    auto cell = row(1);
    const auto& box = *cell->boxBackground();
    const Point start = box.convertPointTo({box.bounds().width() * 0.7, 35}, nullptr);
    std::vector<ui::UiDriver::Step> steps;
    // Ten steps cover 0.45 of the box's width: on a box 300 wide, the finger goes from 210 to 75.
    for (int i = 1; i <= 10; ++i)
        steps.push_back({{start.x - box.bounds().width() * 0.45 * i / 10, start.y}, ui::UiDriver::frame});
    driver->pan(start, steps, false);
    settle(0.05);
    // Drawn directly after 0.05 s, as snapshot would let another 0.6 s pass first.
    EXPECT_TRUE(render::Renderer::renderToPng(*window, folder / "queue_swipe.png"));
    driver->lift();
    settle(0.5);

    ASSERT_TRUE(driver->tap("queue_settings_button"));
    snapshot(folder, "queue_menu");
}

TEST_F(QueueGallery, queueScreen_emptyHint) {
    QUORAVEL_GALLERY_FOLDER(folder, "queue");
    serveThree();
    setQueue({entry("/lena/sunrise/", 3)}, 0);
    showFullPlayer();
    openQueue();
    ASSERT_TRUE(waitUntil([&] {
        settle(0.05);
        return row(0) && !row(0)->setwaveTitleLabel()->text().empty() && screen->backgroundView()->image();
    }));
    snapshot(folder, "queue_empty_hint");
}

} // namespace
} // namespace quoravel::test
