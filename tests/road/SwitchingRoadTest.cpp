#include "road/RoadFixture.h"
#include "road/SwitchingCatalogue.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaItem.h"
#include "player/SwipeableArtwork.h"
#include "queue/QueueItemCell.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

using switching::lastWave;
using switching::longWave;
using switching::nextWave;
using switching::Setwave;
using switching::shortWave;

// A setwave streamed as HLS replaced while the engine still reads it ahead,
// through the program's own queue: the next setwave must play, however late
// the engine's last words about the one before come.
class SwitchingRoadTest : public RoadFixture {
protected:
    json catalogue() const override { return switching::catalogue(); }

    void SetUp() override {
        RoadFixture::SetUp();
        failuresSeen = platform::NotificationCenter::defaultCenter().addObserver(
            platform::MediaItem::StatusDidChangeNotification, nullptr, [this](const platform::Notification& note) {
                auto* item = note.objectAs<platform::MediaItem>();
                if (item && item->status() == platform::MediaItemStatus::Failed)
                    failures.push_back((currentKey() ? *currentKey() : "no entry") + ": " +
                                       (item->error() ? item->error()->description : "no error given"));
            });
    }
    void TearDown() override {
        failuresSeen.reset();
        RoadFixture::TearDown();
    }

    // The service reads a part from disk as it serves it. Its access time,
    // cleared here, is set again by the file system at the next read, so
    // it says which parts have been asked for since.
    std::filesystem::path partsOf(const Setwave& setwave) {
        return home / "service" / "media" / "hls" / setwave.id;
    }
    void forgetReadsOf(const Setwave& setwave) {
        for (const auto& entry : std::filesystem::directory_iterator(partsOf(setwave))) {
            const timespec times[2] = {{0, 0}, {0, UTIME_OMIT}};
            ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0) << entry.path();
        }
    }
    struct Reads {
        int read = 0;
        int parts = 0;
        std::string text() const { return std::to_string(read) + " of its " + std::to_string(parts) + " parts"; }
    };
    Reads readsOf(const Setwave& setwave) {
        Reads reads;
        for (const auto& entry : std::filesystem::directory_iterator(partsOf(setwave))) {
            struct stat status {};
            if (entry.path().extension() != ".ts" || ::stat(entry.path().c_str(), &status) != 0)
                continue;
            ++reads.parts;
            reads.read += status.st_atim.tv_sec != 0 ? 1 : 0;
        }
        return reads;
    }

    // The listener signed in, with `queue` at the service, its first entry
    // current; the program started on the root page and brought to the
    // front, which reads the queue and loads its current entry, paused.
    void startWithQueue(const std::vector<Setwave>& queue) {
        signInAtTheService();
        if (HasFatalFailure())
            return;
        std::vector<std::string> ids;
        for (const auto& setwave : queue)
            ids.push_back(setwave.id);
        keepQueueAtTheService(ids, 0);
        if (HasFatalFailure())
            return;
        for (const auto& setwave : queue)
            forgetReadsOf(setwave);
        if (HasFatalFailure())
            return;
        launch();
        ASSERT_TRUE(waitForView(std::string("setwave_title_") + queue.front().id)) << pageProblem();
        platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
        ASSERT_TRUE(waitUntil([&] { return currentKey() == queue.front().key; }, 30s))
            << "the queue came from the service";
        // Read whole before anything else is loaded, so the first switch
        // leaves nothing behind it.
        ASSERT_TRUE(waitUntil(
            [&] {
                auto reads = readsOf(queue.front());
                return reads.read == reads.parts;
            },
            60s))
            << queue.front().name << " is read ahead to its end: " << readsOf(queue.front()).text();
    }

    void openFullPlayer() {
        ASSERT_TRUE(realTap("mini_player_title"));
        ASSERT_TRUE(waitUntil([&] { return fullPlayer() && fullPlayer()->viewHasAppeared(); }, 30s))
            << "the full player opens";
    }

    // Playing `setwave` with its time `seconds` on, or false once an item
    // failed or the deadline passed.
    bool playsOn(const Setwave& setwave, double seconds) {
        waitUntil(
            [&] {
                auto item = media()->currentItem();
                return !failures.empty() ||
                       (currentKey() == setwave.key && item && item->status() == platform::MediaItemStatus::ReadyToPlay &&
                        player()->audioPlayer()->state() == AudioState::Playing &&
                        media()->currentTime().value_or(0) > seconds);
            },
            60s);
        auto item = media()->currentItem();
        return failures.empty() && currentKey() == setwave.key && item &&
               item->status() == platform::MediaItemStatus::ReadyToPlay && media()->currentTime().value_or(0) > seconds;
    }

    // What the player does now, for a failure's message.
    std::string playerState() {
        auto item = media()->currentItem();
        std::string text = "entry " + currentKey().value_or("none") + ", item ";
        text += !item ? "none"
                      : item->status() == platform::MediaItemStatus::ReadyToPlay ? "ready"
                      : item->status() == platform::MediaItemStatus::Failed      ? "failed"
                                                                                 : "loading";
        text += ", time " + std::to_string(media()->currentTime().value_or(-1));
        for (const auto& failure : failures)
            text += "\nfailed: " + failure;
        return text;
    }

    // Runs `move`, which puts `to` in the long wave's place while the long
    // wave plays, and checks that the long wave was still being read ahead
    // as it was replaced: its parts asked for are counted as soon as the
    // queue has moved.
    void replaceLongWave(const std::function<bool()>& move, const Setwave& to) {
        ASSERT_TRUE(move());
        ASSERT_TRUE(waitUntil([&] { return currentKey() == to.key || !failures.empty(); }, 30s))
            << "the queue moves to " << to.name << ": " << playerState();
        const auto reads = readsOf(longWave);
        ASSERT_GT(reads.read, 0) << "no part of the long wave shows a read, though it played: does the file system "
                                    "keep access times here (a noatime mount)?";
        ASSERT_LT(reads.read, reads.parts)
            << "the long wave had been read to its end before it was replaced, so the switch shows nothing";
        std::printf("The long wave was replaced with %s read\n", reads.text().c_str());
    }

    // The new setwave plays on and the queue, here and at the service,
    // stands on it.
    void playsAfterTheSwitch(const Setwave& to, long long index) {
        ASSERT_TRUE(playsOn(to, 1.5)) << to.name << " plays after the switch: " << playerState();
        EXPECT_EQ(player()->setwaveList()->currentIndex(), index);
        EXPECT_TRUE(waitUntil([&] { return serviceCurrentIndex() == index; }, 30s))
            << "the service's queue follows: its current place is " << serviceCurrentIndex();
        EXPECT_TRUE(failures.empty()) << playerState();
    }

    // Swipes the full player's artwork to the left once its right neighbour
    // is in: the next setwave.
    bool swipeToNext() {
        auto carousel = driver->find<player::SwipeableArtwork>("full_player_artwork_view");
        if (!carousel || !waitUntil([&] { return carousel->rightItem() != nullptr; }, 30s))
            return false;
        application->window()->layoutIfNeeded();
        const auto frame = carousel->convertRectTo(carousel->bounds(), nullptr);
        std::vector<platform::ui::Point> path;
        for (int i = 0; i <= 10; ++i)
            path.push_back({frame.midX() + 80 - 0.05 * frame.width() * i, frame.midY()});
        return stroke(path);
    }

    // Taps the play button of `setwave`'s row on the queue screen.
    bool playFromQueue(const Setwave& setwave) {
        std::shared_ptr<queue::QueueItemCell> row;
        bool shown = waitUntil(
            [&] {
                application->window()->layoutIfNeeded();
                auto table = driver->find<platform::ui::TableView>("queue_table");
                row.reset();
                for (const auto& cell : table ? table->visibleCells() : std::vector<std::shared_ptr<platform::ui::TableViewCell>>{})
                    if (auto candidate = std::dynamic_pointer_cast<queue::QueueItemCell>(cell);
                        candidate && candidate->setwaveListItem() && candidate->setwaveListItem()->setwaveKey == setwave.key)
                        row = candidate;
                if (!row)
                    return false;
                // Once the screen has come up and a touch there reaches the button.
                const auto& button = *row->playPauseButton();
                for (const platform::ui::View* view = &button; view; view = view->superview())
                    if (view->layer().animationBlocksInteraction())
                        return false;
                auto* hit = application->window()->hitTest(driver->centreOf(button));
                return hit && (hit == &button || hit->isDescendantOf(&button));
            },
            10s);
        return shown && stroke({driver->centreOf(*row->playPauseButton())});
    }

    std::vector<std::string> failures;
    platform::ObserverToken failuresSeen;
};

// The ways a listener goes on from a setwave that plays: the full player's
// next control (a swipe of its artwork) and a pick on the queue screen.
enum class Control { FullPlayersNext, QueueScreensPick };
struct Way {
    const char* name;
    Control control;
    // Where it goes from the long wave, and that entry's place in the queue.
    Setwave then;
    long long index;
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class SwitchWhilePlayingRoadTest : public SwitchingRoadTest, public testing::WithParamInterface<Way> {
protected:
    // Shows the control, from the short wave, paused.
    void show(Control control) {
        openFullPlayer();
        if (HasFatalFailure())
            return;
        if (control == Control::FullPlayersNext) {
            // A swipe goes on playing only from a setwave that plays.
            ASSERT_TRUE(realTap("full_player_play_pause_button"));
            ASSERT_TRUE(playsOn(shortWave, 0.2)) << playerState();
        } else {
            ASSERT_TRUE(realTap("full_player_queue_button"));
            ASSERT_TRUE(waitForView("queue_table"));
        }
    }
    bool goTo(Control control, const Setwave& setwave) {
        return control == Control::FullPlayersNext ? swipeToNext() : playFromQueue(setwave);
    }
};

// The short wave is current; the listener goes on to the long wave, which
// plays while it is read ahead (half a second of it), then on again.
TEST_P(SwitchWhilePlayingRoadTest, nextSetwaveWhileTheOneBeforeIsReadAhead_plays) {
    const auto& way = GetParam();
    startWithQueue({shortWave, longWave, nextWave, lastWave});
    if (HasFatalFailure())
        return;
    show(way.control);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(goTo(way.control, longWave));
    ASSERT_TRUE(playsOn(longWave, 0.5)) << "the long wave plays: " << playerState();

    replaceLongWave([&] { return goTo(way.control, way.then); }, way.then);
    if (HasFatalFailure())
        return;
    playsAfterTheSwitch(way.then, way.index);
}

INSTANTIATE_TEST_SUITE_P(Ways, SwitchWhilePlayingRoadTest,
                         testing::Values(Way{"fullPlayersNext", Control::FullPlayersNext, nextWave, 2},
                                         Way{"queueScreensPick", Control::QueueScreensPick, lastWave, 3}),
                         [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// What the listener plays from the root page at once after logging in,
// while the queue kept at the service has its current entry, the long wave,
// loaded paused and read ahead: another setwave, or the long wave itself
// (a new entry of it, loaded afresh).
struct Pick {
    const char* name;
    Setwave setwave;
};

void PrintTo(const Pick& pick, std::ostream* out) { *out << pick.name; }

class PlayedAtOnceAfterLoginRoadTest : public SwitchingRoadTest, public testing::WithParamInterface<Pick> {};

TEST_P(PlayedAtOnceAfterLoginRoadTest, replacesTheStoredQueuesEntry_andPlays) {
    const auto& pick = GetParam();
    signInAtTheService();
    if (HasFatalFailure())
        return;
    keepQueueAtTheService({longWave.id, nextWave.id}, 0);
    if (HasFatalFailure())
        return;
    forgetReadsOf(longWave);
    if (HasFatalFailure())
        return;
    // The program starts logged out; the listener logs in on its screens.
    AppProperties::setCurrentAccessToken(std::nullopt);
    launch();
    platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
    ASSERT_TRUE(waitForView("login_with_email_button"));
    logIn();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForView(std::string("setwave_title_") + pick.setwave.id)) << pageProblem();
    // The login reads the queue; its current entry is loaded, paused, and
    // the engine reads it ahead. The listener's tap comes as soon as it can.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto item = media()->currentItem();
            return !failures.empty() ||
                   (currentKey() == longWave.key && item && item->status() == platform::MediaItemStatus::ReadyToPlay);
        },
        60s))
        << "the stored queue's entry is loaded: " << playerState();
    ASSERT_TRUE(failures.empty()) << playerState();
    EXPECT_NE(player()->audioPlayer()->state(), AudioState::Playing) << "it is loaded paused";
    const auto loaded = media()->currentItem();

    ASSERT_TRUE(realTap(std::string("setwave_title_") + pick.setwave.id));
    ASSERT_TRUE(waitUntil([&] { return media()->currentItem() != loaded || !failures.empty(); }, 30s))
        << "the tapped setwave is loaded in its place: " << playerState();
    const auto reads = readsOf(longWave);
    ASSERT_GT(reads.read, 0) << "no part of the long wave shows a read, though it was loaded: does the file system "
                                "keep access times here (a noatime mount)?";
    ASSERT_LT(reads.read, reads.parts) << "the long wave had been read to its end before it was replaced";
    std::printf("The long wave was replaced with %s read\n", reads.text().c_str());

    ASSERT_TRUE(playsOn(pick.setwave, 1.5)) << pick.setwave.name << " plays: " << playerState();
    EXPECT_TRUE(waitUntil([&] { return serviceQueue() && serviceQueue()->size() == 3; }, 30s))
        << "the service's queue holds the tapped entry too: " << testing::PrintToString(serviceQueue());
    EXPECT_EQ(serviceCurrentIndex(), 1) << "the tapped entry is current at the service";
    EXPECT_EQ(player()->setwaveList()->currentIndex(), 1);
    EXPECT_TRUE(failures.empty()) << playerState();
}

INSTANTIATE_TEST_SUITE_P(Picks, PlayedAtOnceAfterLoginRoadTest,
                         testing::Values(Pick{"anotherSetwave", nextWave}, Pick{"theSameSetwaveAgain", longWave}),
                         [](const testing::TestParamInfo<Pick>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quoravel::test
