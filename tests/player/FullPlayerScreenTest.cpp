/*
 * Drives the full player screen with taps, drags, pans, rotations and window resizes, and checks
 * what comes of them in its labels, the queue, the audio seeks, the server's requests and the
 * presenter. A typical test saves a record in the shared cache, puts its key in the queue and then
 * presents the screen, in that order, so the record is there when the screen looks it up. Screen
 * and queue share the same entry objects, which lets the tests compare carousel tags by pointer.
 * Time moves on where a test advances it or awaits a condition, so each check follows the wait its
 * animation or request needs.
 */
#include "PlayerFixture.h"

#include "platform/ui/render/Renderer.h"

#include <cmath>

#include "player/FollowButton.h"
#include "player/PlayerControlView.h"
#include "player/PlayerHeaderView.h"
#include "player/PlayerMenuViewController.h"
#include "player/PlayerMetadataView.h"
#include "queue/QueueViewController.h"
#include "views/QVInfoBubble.h"
#include "bridge/WebBrowserViewController.h"
#include "client/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "support/ScriptedWebViews.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/controls/Slider.h"
#include "views/ButtonMenuViewController.h"
#include "views/CrossFadeImageView.h"
#include "views/HexColor.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace quoravel::test {
namespace {

using player::FullPlayerViewController;

// Adds to the player fixture a way to put records with chosen sections, follow flag and length
// into the cache, plus a sample tracklist and a shortcut to the title shown.
class FullPlayerScreenTest : public PlayerFixture {
protected:
    // Builds a sample record, overrides the fields a test cares about, and stores it in the shared
    // cache under a fresh key. The returned key is what `item()` and later cache look-ups need. By
    // default the record has no sections, is not followed and lasts 3600 seconds, the length
    // several tests expect on the scrubber.
    std::string stage(const std::string& stem, const std::string& name, nlohmann::json sections = nlohmann::json::array(),
                      bool following = false, long long audioLength = 3600) {
        const auto key = uniqueKey(stem);
        auto json = setwaveJson(key, name);
        json["sections"] = std::move(sections);
        json["user"]["following"] = following;
        json["audio_length"] = audioLength;
        APICache::shared()->saveSetwave(*serve(json));
        return key;
    }
    // Start times are in seconds, and each section runs until the next begins: 0 to 300 is
    // "Opening", 300 to 600 is "Middle", and from 600 on the chapter "Talk". The scrubbing test
    // relies on these limits.
    static nlohmann::json timedTracks() {
        return nlohmann::json::array({track(1, 0, "Opening", "Ana"), track(2, 300, "Middle", "Bo"),
                                      chapter(3, 600, "Talk")});
    }
    std::string title(FullPlayerViewController& screen) { return screen.metadataView()->setwaveTitleLabel()->text(); }
};

// Moving the queue on must change title, key and artwork together, with no new presentation of the
// screen.
TEST_F(FullPlayerScreenTest, opening_showsTheCurrentEntryAndFollowsTheQueue) {
    const auto first = stage("first", "First Set");
    const auto second = stage("second", "Second Set");
    setQueue({item(first), item(second)});
    auto screen = presentPlayer();
    EXPECT_EQ(title(*screen), "First Set");
    EXPECT_EQ(screen->metadataView()->setwaveUploaderLabel()->text(), "DJ ONE");
    EXPECT_EQ(screen->currentKey(), first);
    EXPECT_TRUE(screen->blurredBackgroundView()->image());
    // Kept so the wait below can tell a new main item from the old one by identity.
    auto firstArtwork = screen->artworkView()->mainItem();

    queue->gotoNext();
    await([&] { return title(*screen) == "Second Set"; });
    // Awaited apart from the title, as the artwork may arrive at a different moment.
    await([&] { return screen->artworkView()->mainItem() != firstArtwork; });
    EXPECT_EQ(screen->currentKey(), second);
    // The tag must be the queue's own entry object, not an equal copy: the comparison is between
    // pointers.
    EXPECT_EQ(std::dynamic_pointer_cast<SetwaveListItem>(screen->artworkView()->mainItem()->tag()), queue->list[1]);
}

// Covers both sources of the length: the record's 3600 while the audio has none of its own, then
// the audio's 4000 once it is known.
TEST_F(FullPlayerScreenTest, stateChanges_reachThePlayButtonAndTheDuration) {
    const auto key = stage("state", "State Set");
    setQueue({item(key)});
    audio->setState(AudioState::Paused);
    auto screen = presentPlayer();
    audio->setState(AudioState::PreparingToPlay);
    advanceSeconds(0.1);
    EXPECT_EQ(screen->controlView()->playPauseButton()->state(), views::PlayPauseButton::State::displayBuffering);
    EXPECT_DOUBLE_EQ(screen->trackScrubberView()->duration(), 3600);
    // Set ahead of the state change, so that the screen finds the new length when the change to
    // playing reaches it.
    audio->setDuration(4000);
    audio->setState(AudioState::Playing);
    advanceSeconds(0.1);
    EXPECT_EQ(screen->controlView()->playPauseButton()->state(), views::PlayPauseButton::State::displayPause);
    EXPECT_DOUBLE_EQ(screen->trackScrubberView()->duration(), 4000);
}

// Calls the scrubber's callbacks directly with exact values, so the section limits and the
// rounding can be checked without a finger's imprecision.
TEST_F(FullPlayerScreenTest, scrubbing_showsTheSectionUnderTheFingerAndSeeks) {
    const auto key = stage("scrub", "Scrub Set", timedTracks());
    setQueue({item(key)});
    auto screen = presentPlayer();
    auto scrubView = screen->trackScrubberView();
    auto& scrubber = *scrubView->scrubber();
    // The section look-up works on the record given here; without it there would be no tracklist
    // to find the values 320.7 and 650 in.
    player->sectionHelper().setSetwave(APICache::shared()->cachedSetwave(key)->setwave);
    scrubView->scrubberBeganScrubWithInitialValue(scrubber, 10);
    audio->setProgress(20);
    advanceSeconds(0.1);
    EXPECT_DOUBLE_EQ(scrubView->progress(), 0); // progress does not move a held scrubber
    // 320.7 lies between 300 and 600, so the second track is shown, with its artist in capitals.
    scrubView->scrubberIsScrubbingWithValue(scrubber, 320.7);
    EXPECT_EQ(scrubView->sectionTitleLabel()->text(), "Middle");
    EXPECT_EQ(scrubView->sectionArtistLabel()->text(), "BO");
    // 650 is past 600, where a chapter begins. A chapter uses its own label, and the track title
    // must be hidden or both would show at once.
    scrubView->scrubberIsScrubbingWithValue(scrubber, 650);
    EXPECT_EQ(scrubView->sectionChapterLabel()->text(), "TALK");
    EXPECT_TRUE(scrubView->sectionTitleLabel()->isHidden());
    // The release at 650.9 must seek to 650: the fraction is cut off, not rounded up to 651.
    scrubView->scrubberDidEndScrubbingWithValue(scrubber, 650.9);
    EXPECT_EQ(audio->seeks, std::vector<long long>{650});
    EXPECT_FALSE(scrubView->isScrubbing());
    // This entry carries no seek restriction, so dragging it about must never bring up the rights
    // bubble.
    EXPECT_FALSE(scrubView->soundExchangeBubble());
}

// Uses a real drag on the slider, so the whole path from touch to seek to usage log is covered.
TEST_F(FullPlayerScreenTest, scrubRelease_isLoggedWithTheEntryThePositionBeforeAndTheWholeSecondsSought) {
    const auto key = stage("scrublog", "Scrub Log Set");
    setQueue({item(key)});
    audio->setDuration(3600);
    audio->setProgress(125);
    auto screen = presentPlayer();
    // Puts the thumb at 125 of 3600 seconds, about 3.5% along the track. The thumb's place is read
    // below to start the drag, so length and progress have to be set and laid out first.
    screen->trackScrubberView()->setDuration(3600);
    screen->trackScrubberView()->setProgress(125);
    window->layoutIfNeeded();
    auto slider = driver->find<platform::ui::Slider>("full_player_scrubber");
    ASSERT_TRUE(slider);
    const auto thumb = slider->convertRectTo(slider->thumbRect(), nullptr);
    const auto track = slider->convertRectTo(slider->trackRect(), nullptr);
    const platform::ui::Point from{thumb.midX(), thumb.midY()};
    // The target is the middle of the track at the thumb's own height, which keeps the movement
    // level.
    driver->drag(from, {track.minX() + track.width() * 0.5, from.y}, 400, 12);
    advanceSeconds(0.1);
    ASSERT_EQ(audio->seeks.size(), 1u);
    const long long sought = audio->seeks[0];
    // Half of 3600 is 1800. The margin of 120 seconds is about 3.3% of the track, enough for the
    // thumb's width and for where the finger took hold of it. The exact value is then taken from
    // the seek itself.
    EXPECT_NEAR(static_cast<double>(sought), 1800, 120) << "released near the middle";

    // The program's usage log, where the container's full player records.
    nlohmann::json records = nlohmann::json::array();
    // The callback fills a local array by reference and the array is read straight after, so this
    // depends on the log answering before the call returns.
    screens.usageLog()->requestLogs([&](const nlohmann::json& waiting) {
        for (const auto& record : waiting)
            records.push_back(record);
    });
    // The log may hold records of other types as well, so those are filtered out before counting.
    std::vector<nlohmann::json> scrubs;
    for (const auto& record : records)
        if (record.value("type", "") == "scrub")
            scrubs.push_back(record);
    ASSERT_EQ(scrubs.size(), 1u) << records.dump();
    EXPECT_EQ(scrubs[0]["url"], key);
    // Both positions are logged as strings of whole seconds: 125 is where playback stood before
    // the drag, and the target must equal the value the audio was given.
    EXPECT_EQ(scrubs[0]["scrubFrom"], "125");
    EXPECT_EQ(scrubs[0]["scrubTo"], std::to_string(sought));
}

// With playback at 600, forward drags are free, while a drag to 500 or 400 must leave the progress
// at 600 and explain itself with a single bubble.
TEST_F(FullPlayerScreenTest, forwardsOnly_backwardDragSnapsBackShowsOneBubbleAndNeverSeeksBack) {
    const auto key = stage("fwd", "Restricted Set", timedTracks());
    setQueue({item(key, SeekRestriction::ForwardsOnly)});
    auto screen = presentPlayer();
    auto scrubView = screen->trackScrubberView();
    auto& scrubber = *scrubView->scrubber();
    scrubView->setDuration(3600);
    scrubView->setProgress(600);
    scrubView->scrubberBeganScrubWithInitialValue(scrubber, 600);
    // 700 is ahead of the position 600, so this movement is allowed and brings up no bubble.
    scrubView->scrubberIsScrubbingWithValue(scrubber, 700);
    EXPECT_FALSE(scrubView->soundExchangeBubble());
    scrubView->scrubberIsScrubbingWithValue(scrubber, 500);
    auto bubble = scrubView->soundExchangeBubble();
    ASSERT_TRUE(bubble);
    // The bubble is a sibling of the scrubber view, not a child, so it has to be looked for, and
    // taken away, in the parent.
    EXPECT_EQ(bubble->superview(), scrubView->superview());
    advanceSeconds(views::QVInfoBubble::showDuration);
    EXPECT_DOUBLE_EQ(bubble->layer().presentation().opacity, 1.0) << "the bubble fades in over the scrubber";
    EXPECT_DOUBLE_EQ(scrubView->progress(), 600);
    // The arrow points at the second the finger asked for, 500, not at the 600 the scrubber
    // snapped back to. In a scrubber 472 points wide that is (472 - 112) * 500 / 3600 = 50, plus
    // 36, so x = 86.
    EXPECT_NEAR(bubble->arrowXPosition(), 500.0 / 3600 * (scrubber.frame().width() - 112) + 36, 1e-9);
    // A second backward value during the same drag must reuse the bubble that is up instead of
    // stacking another on it.
    scrubView->scrubberIsScrubbingWithValue(scrubber, 400);
    EXPECT_EQ(scrubView->soundExchangeBubble(), bubble);
    // The slider may still report the dragged value at the release.
    scrubView->scrubberDidEndScrubbingWithValue(scrubber, 400);
    // The release reported 400, yet the one seek goes to 600, the position the restriction holds
    // the listener at.
    EXPECT_EQ(audio->seeks, std::vector<long long>{600});
    // Brackets the bubble's life after the release: still there at 1.9 seconds, gone at 2.5, both
    // from the view tree and from the scrubber view's own reference.
    advanceSeconds(1.9);
    EXPECT_TRUE(bubble->superview());
    advanceSeconds(0.6);
    EXPECT_FALSE(bubble->superview());
    EXPECT_FALSE(scrubView->soundExchangeBubble());
}

// The bubble's "Why is this?" opens the rights page from the configuration
// in the app's own browser, tinted in the accent blue: someone else's page,
// so no service web page with its bridge into the app.
TEST_F(FullPlayerScreenTest, rightsBubbleTapped_opensTheRightsPageInTheInAppBrowser) {
    // Set up before anything can open the browser, so the page's engine is one the test can
    // inspect for its loads and its bridge.
    ScriptedWebViews webViews;
    const auto key = stage("rights", "Rights Set", timedTracks());
    setQueue({item(key, SeekRestriction::ForwardsOnly)});
    auto screen = presentPlayer();
    auto scrubView = screen->trackScrubberView();
    auto& scrubber = *scrubView->scrubber();
    scrubView->setDuration(3600);
    scrubView->setProgress(600);
    scrubView->scrubberBeganScrubWithInitialValue(scrubber, 600);
    // A backward drag on a restricted entry is what raises the bubble; it stays up after the
    // release, which gives the listener time to tap it.
    scrubView->scrubberIsScrubbingWithValue(scrubber, 500);
    scrubView->scrubberDidEndScrubbingWithValue(scrubber, 500);
    auto bubble = scrubView->soundExchangeBubble();
    ASSERT_TRUE(bubble);
    // The fade-in is waited out and the layout settled before the tap, because the tap aims at the
    // bubble's centre.
    advanceSeconds(views::QVInfoBubble::showDuration);
    window->layoutIfNeeded();
    ASSERT_TRUE(driver->tapAt(driver->centreOf(*bubble)));
    advanceSeconds(0.8);

    auto browser = dynamic_cast<bridge::WebBrowserViewController*>(screen->presentedViewController());
    ASSERT_TRUE(browser) << "the in-app browser, presented by the player";
    const auto& configured = Settings::sharedPlist().at(FullPlayerViewController::soundExchangeUrlKey);
    // The configured address goes through the same parsing as the browser's, so the two are
    // compared in one normalised form.
    EXPECT_EQ(browser->innerPage()->url(), platform::Url::parse(configured.get<std::string>())->absoluteString());
    EXPECT_EQ(browser->view()->tintColor(), views::HexColor::accentBlue());
    ASSERT_EQ(webViews.count(), 1u);
    // One engine with one load: the rights page is fetched once and nothing else is opened beside
    // it.
    ASSERT_EQ(webViews.engine(0).loads().size(), 1u);
    EXPECT_EQ(webViews.engine(0).loads()[0].request.url, browser->innerPage()->url());
    EXPECT_FALSE(webViews.engine(0).bridgeEnabled()) << "no bridge into the app";
    EXPECT_TRUE(driver->find("browser_close"));
}

// The arrow's place is a share of the duration, so a duration of zero or a value that is not a
// number has no place at all, and the answer is empty instead of a meaningless coordinate.
TEST_F(FullPlayerScreenTest, scrubber_ignoresValuesThatAreNotNumbersAndPlacesNoArrowWithoutDuration) {
    const auto key = stage("nan", "Odd Set");
    setQueue({item(key, SeekRestriction::ForwardsOnly)});
    auto screen = presentPlayer();
    auto scrubView = screen->trackScrubberView();
    auto& scrubber = *scrubView->scrubber();
    scrubView->setDuration(0);
    EXPECT_FALSE(scrubView->arrowPosition(10));
    scrubView->setDuration(100);
    EXPECT_FALSE(scrubView->arrowPosition(std::nan("")));
    // A scrub that begins with NaN and ends at infinity must not reach the audio: neither can be
    // turned into a whole second to seek to.
    scrubView->scrubberBeganScrubWithInitialValue(scrubber, std::numeric_limits<double>::quiet_NaN());
    scrubView->scrubberDidEndScrubbingWithValue(scrubber, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(audio->seeks.empty());
}

// Goes through three taps in one session: follow, an unfollow that is declined, and an unfollow
// that is confirmed. The button, the cached record and the server's request counts must agree
// after each.
TEST_F(FullPlayerScreenTest, follow_sendsAtOnceAndAnUnfollowAsksFirst) {
    const auto key = stage("follow", "Follow Set");
    server.route("POST", "/dj-one/follow/", jsonRoute({{"ok", true}}));
    server.route("DELETE", "/dj-one/follow/", jsonRoute({{"ok", true}}));
    setQueue({item(key)});
    auto screen = presentPlayer();
    auto button = screen->metadataView()->followButton();
    ASSERT_FALSE(button->isFollowing());
    ASSERT_TRUE(driver->tap("full_player_follow_button"));
    // Waits for the request itself before looking at the button, as the server answers on its own
    // time.
    await([&] { return requestsTo("POST", "/dj-one/follow/") == 1; });
    advanceSeconds(0.3);
    EXPECT_TRUE(button->isFollowing());
    // The flag must also be set on the cached record, or a screen that reads the record later
    // would show the old state.
    EXPECT_TRUE(APICache::shared()->cachedSetwave(key)->setwave->user()->following());

    ASSERT_TRUE(driver->tap("full_player_follow_button"));
    advanceSeconds(0.5);
    // The second tap does not send anything yet; it puts up an alert, which the metadata view
    // keeps hold of.
    auto alert = screen->metadataView()->confirmation();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Are you sure you want to unfollow DJ One?");
    ASSERT_TRUE(alert->tapAction("No"));
    advanceSeconds(0.5);
    EXPECT_TRUE(button->isFollowing());
    // After "No" there must be no DELETE at all, and the button must still show the user as
    // followed.
    EXPECT_EQ(requestsTo("DELETE", "/dj-one/follow/"), 0u);

    // The alert has gone, so a new tap is needed to ask again; this time "Yes" lets the request
    // out.
    ASSERT_TRUE(driver->tap("full_player_follow_button"));
    advanceSeconds(0.5);
    ASSERT_TRUE(screen->metadataView()->confirmation()->tapAction("Yes"));
    advanceSeconds(0.5);
    await([&] { return requestsTo("DELETE", "/dj-one/follow/") == 1; });
    advanceSeconds(0.3);
    EXPECT_FALSE(button->isFollowing());
    EXPECT_FALSE(APICache::shared()->cachedSetwave(key)->setwave->user()->following());
}

// The follow button's capitals sit half a point above plain centring: each
// label leaves one point free under its text.
TEST_F(FullPlayerScreenTest, followButtonLabels_drawTheirTextHalfAPointAboveTheCentre) {
    const auto key = stage("followlabels", "Follow Labels Set");
    setQueue({item(key)});
    auto screen = presentPlayer();
    auto button = screen->metadataView()->followButton();
    ASSERT_TRUE(driver->find("full_player_follow_button"));
    // Finds the first pixel row from the top with visible text, or -1 for a blank picture. The
    // alpha limit of 0.3 passes over the faintest edge pixels, which would otherwise decide the
    // result.
    auto topInkRow = [](const platform::ui::Image& picture) {
        for (int y = 0; y < picture.pixelHeight(); ++y)
            for (int x = 0; x < picture.pixelWidth(); ++x)
                if (picture.pixel(x, y).alpha > 0.3)
                    return y;
        return -1;
    };
    // At four pixels to the point, half a point is two whole pixels and can be counted exactly; at
    // a scale of 1 it would be lost in the smoothing.
    constexpr double scale = 4;
    for (const auto& label : {button->followLabel(), button->followingLabel()}) {
        SCOPED_TRACE(label->text());
        ASSERT_GT(label->bounds().height(), 0);
        auto shown = platform::ui::render::Renderer::render(*label, scale);
        // The same text centred plainly in the same bounds.
        auto plain = platform::ui::Label::create(label->bounds());
        // Text, font and colour are copied from the button's label, so that the vertical placement
        // is what remains to differ.
        plain->setText(label->text());
        plain->setFont(label->font());
        plain->setTextColor(label->textColor());
        auto centred = platform::ui::render::Renderer::render(*plain, scale);
        ASSERT_TRUE(shown && centred);
        // A blank reference picture would give -1 and make the difference below meaningless.
        ASSERT_GE(topInkRow(*centred), 0);
        // Rows count downwards, so the plain label's row minus the button's is positive when the
        // button's text sits higher: 0.5 * 4 = 2 rows.
        EXPECT_EQ(topInkRow(*centred) - topInkRow(*shown), static_cast<int>(0.5 * scale));
    }
}

// The follow is shown before the server has answered, so an answer of 500 has to undo it in each
// place it was put.
TEST_F(FullPlayerScreenTest, refusedFollow_putsTheFlagTheCacheAndTheButtonBack) {
    const auto key = stage("refused", "Refused Set");
    server.route("POST", "/dj-one/follow/", jsonRoute({{"error", "no"}}, 500));
    setQueue({item(key)});
    auto screen = presentPlayer();
    // Counts user updates. It is declared before the token and therefore outlives it, which
    // matters because the observer writes to it by reference.
    int notices = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "com.quoravel.UserUpdateNotification", nullptr, [&](const platform::Notification&) { ++notices; });
    ASSERT_TRUE(driver->tap("full_player_follow_button"));
    await([&] { return requestsTo("POST", "/dj-one/follow/") == 1; });
    // The arrival of the request says nothing about its answer. Two updates are awaited, one for
    // the flag being set and one for it being put back; checking after the first would see the
    // temporary state.
    await([&] { return notices >= 2; });
    advanceSeconds(0.5);
    EXPECT_FALSE(screen->metadataView()->followButton()->isFollowing());
    EXPECT_FALSE(APICache::shared()->cachedSetwave(key)->setwave->user()->following());
}

// The record answers 404, so there is no user to follow. The button may change at the tap but has
// to fall back, and no follow request may go out.
TEST_F(FullPlayerScreenTest, follow_withoutARecord_putsTheButtonBackAndSendsNothing) {
    const auto key = uniqueKey("missing");
    server.route("GET", key, jsonRoute({{"error", "gone"}}, 404));
    setQueue({item(key)});
    auto screen = presentPlayer(false);
    advanceSeconds(0.5);
    ASSERT_TRUE(driver->tap("full_player_follow_button"));
    // At least two look-ups are expected: the one for showing the entry and another made because
    // of the tap.
    await([&] { return requestsTo("GET", key) >= 2; });
    // Gives the button up to 40 rounds of 0.05 seconds, two seconds in all, to fall back. If it
    // never does, the loop ends anyway and the expectation below reports it.
    for (int i = 0; i < 40 && screen->metadataView()->followButton()->isFollowing(); ++i) {
        drain();
        advanceSeconds(0.05);
    }
    EXPECT_FALSE(screen->metadataView()->followButton()->isFollowing());
    EXPECT_EQ(requestsTo("POST", "/dj-one/follow/"), 0u);
}

// The tracklist row needs both a tracklist and no app-wide restriction; lacking either, the menu
// has the "no tracklist" row in its place.
TEST_F(FullPlayerScreenTest, menu_offersTheTracklistOnlyWhereItMayBeShown) {
    struct Case {
        bool sections;
        bool appWideRestriction;
        const char* row;
    };
    for (const Case& c : {Case{false, false, "player_menu_no_tracklist"}, Case{true, true, "player_menu_no_tracklist"},
                          Case{true, false, "player_menu_tracklist"}}) {
        const auto key = stage("menu", "Menu Set", c.sections ? timedTracks() : nlohmann::json::array());
        // The preferences are shared between the cases, so each one sets or removes the key. Were
        // it merely set, the restriction of the second case would still hold in the third, which
        // expects the tracklist.
        if (c.appWideRestriction)
            platform::Preferences::standard().set(AppProperties::soundExchangeKey, true);
        else
            platform::Preferences::standard().remove(AppProperties::soundExchangeKey);
        setQueue({item(key)});
        auto screen = presentPlayer();
        ASSERT_TRUE(driver->tap("full_player_menu_button"));
        advanceSeconds(0.6);
        window->layoutIfNeeded();
        auto menu = dynamic_cast<player::PlayerMenuViewController*>(screen->presentedViewController());
        ASSERT_TRUE(menu);
        EXPECT_TRUE(driver->find(c.row)) << c.row;
        EXPECT_TRUE(driver->find("player_menu_share"));
        EXPECT_TRUE(driver->find("player_menu_profile"));
        // The row is tapped as well as found: the "no tracklist" row must do without a sheet,
        // while the tracklist row must open the section list.
        driver->tap(c.row);
        advanceSeconds(0.8);
        const bool sheetShown =
            dynamic_cast<player::SectionListViewController*>(screen->presentedViewController()) != nullptr;
        EXPECT_EQ(sheetShown, std::string(c.row) == "player_menu_tracklist") << c.row;
        // Clears the player and whatever is over it, so that the next case presents a new one.
        presenter->dismiss(platform::ui::Animated::No);
        advanceSeconds(0.2);
    }
}

TEST_F(FullPlayerScreenTest, menu_opensFromTheMenuButtonWithItsCloseButtonInItsPlace) {
    const auto key = stage("menuclose", "Menu Close Set");
    setQueue({item(key)});
    auto screen = presentPlayer();
    auto menuButton = screen->controlView()->menuButton();
    // Read before the menu opens, since the button is hidden once the close button takes its
    // place.
    const auto buttonCentre = driver->centreOf(*menuButton);
    ASSERT_TRUE(driver->tap("full_player_menu_button"));
    advanceSeconds(0.6);
    window->layoutIfNeeded();
    auto menu = dynamic_cast<player::PlayerMenuViewController*>(screen->presentedViewController());
    ASSERT_TRUE(menu);
    // The cast turns the screen into the delegate interface first, so that both sides are pointers
    // of the same type to the same part of the object.
    EXPECT_EQ(menu->delegate().lock().get(), static_cast<views::ButtonMenuViewControllerDelegate*>(screen.get()));
    auto close = driver->find(views::ButtonMenuViewController::closeButtonIdentifier);
    ASSERT_TRUE(close);
    const auto closeCentre = driver->centreOf(*close);
    EXPECT_NEAR(closeCentre.x, buttonCentre.x, 0.5);
    EXPECT_NEAR(closeCentre.y, buttonCentre.y, 0.5);
    EXPECT_TRUE(menuButton->isHidden()) << "the close button stands in for it";
    EXPECT_EQ(menu->tableView()->numberOfRows(0), 3) << "no Cancel row";

    // A tap on the close button dismisses with no choice and gives the
    // menu button back.
    ASSERT_TRUE(driver->tapAt(closeCentre));
    advanceSeconds(1.0);
    // Leaving by the close button must have no after-effects: nothing presented, no page asked
    // for, no toast.
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_FALSE(menuButton->isHidden());
    EXPECT_TRUE(presenter->paths.empty());
    EXPECT_EQ(toastIdentifier(), "");
}

// A choice in the menu is acted on once the menu has gone, so what it
// opens is presented from the player.
TEST_F(FullPlayerScreenTest, menuShare_opensTheShareSheetOverThePlayerOnceTheMenuHasGone) {
    const auto key = stage("share", "Share Set");
    setQueue({item(key)});
    auto screen = presentPlayer();
    ASSERT_TRUE(driver->tap("full_player_menu_button"));
    advanceSeconds(0.6);
    window->layoutIfNeeded();
    ASSERT_TRUE(driver->tap("player_menu_share"));
    // Long enough for both movements, the menu going away and the share sheet coming up after it.
    advanceSeconds(0.8);
    auto sheet = dynamic_cast<platform::ui::ActivityViewController*>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    // The presenter still has the player up, so the sheet lies over the player and has not
    // replaced it.
    EXPECT_EQ(presenter->presentedViewController(), screen.get());
}

// Pages are not opened by the player itself. It hands a path to the presenter, which in this
// fixture records the paths in order.
TEST_F(FullPlayerScreenTest, menuProfileAndMetadataTap_askThePresenterForPages) {
    const auto key = stage("profile", "Profile Set");
    setQueue({item(key)});
    auto screen = presentPlayer();
    ASSERT_TRUE(driver->tap("full_player_menu_button"));
    advanceSeconds(0.6);
    window->layoutIfNeeded();
    ASSERT_TRUE(driver->tap("player_menu_profile"));
    advanceSeconds(0.8);
    ASSERT_EQ(presenter->paths, std::vector<std::string>{"/dj-one/"});
    // A tap on the uploader's name in the metadata asks for the setwave's page, not for the
    // uploader's profile as the menu row does.
    ASSERT_TRUE(driver->tap("full_player_uploader_label"));
    advanceSeconds(0.5);
    EXPECT_EQ(presenter->paths, (std::vector<std::string>{"/dj-one/", key}));
}

// Calls the rule directly, as the menu's own rows would not lead here with these records. One
// record has a track without a start time, the other no tracks at all.
TEST_F(FullPlayerScreenTest, tracklistRule_toastsWhereNoSheetMayOpen) {
    const auto untimed = stage("untimed", "Untimed", nlohmann::json::array({track(1, std::nullopt, "A", "B")}));
    const auto empty = stage("empty", "Empty");
    setQueue({item(untimed)});
    auto screen = presentPlayer();
    platform::Preferences::standard().set(AppProperties::soundExchangeKey, true);
    screen->presentTracklist(APICache::shared()->cachedSetwave(untimed)->setwave);
    EXPECT_EQ(toastIdentifier(), "feedback_tracklist_unavailable");
    // Lets the first toast go, so that the next check reads the toast of the second call.
    advanceSeconds(3.5);
    // The restriction is still on, yet the toast says the tracklist was not provided: having no
    // tracklist counts before being barred from showing one.
    screen->presentTracklist(APICache::shared()->cachedSetwave(empty)->setwave);
    EXPECT_EQ(toastIdentifier(), "feedback_tracklist_not_provided");
    EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(FullPlayerScreenTest, queueButton_opensTheQueueScreenOverTheBlurredBackground) {
    const auto key = stage("queue", "Queue Set");
    setQueue({item(key)});
    auto screen = presentPlayer();
    // Taken before the queue opens, to compare with the picture the queue screen ends up using.
    const auto background = screen->blurredBackgroundView()->image();
    ASSERT_TRUE(background);
    ASSERT_TRUE(driver->tap("full_player_queue_button"));
    advanceSeconds(0.8);
    window->layoutIfNeeded();
    auto queueScreen = dynamic_cast<queue::QueueViewController*>(screen->presentedViewController());
    ASSERT_TRUE(queueScreen) << "the program's queue screen";
    EXPECT_EQ(queueScreen->backgroundView()->image(), background) << "over the player's blurred background";
    EXPECT_TRUE(driver->find("queue_table"));
    // Closing the queue must take away that one layer and leave the player presented beneath it.
    ASSERT_TRUE(driver->tap("queue_close_button"));
    advanceSeconds(0.8);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(presenter->presentedViewController(), screen.get()) << "the player stays up under it";
}

TEST_F(FullPlayerScreenTest, minimiseButton_asksThePresenterToDismiss) {
    const auto key = stage("minimise", "Minimise Set");
    setQueue({item(key)});
    auto screen = presentPlayer();
    ASSERT_TRUE(driver->tap("full_player_close_button"));
    // The fixture's presenter counts the request and leaves the player up. Had the screen
    // dismissed itself as well, the check below would find nothing presented.
    EXPECT_EQ(presenter->dismissals, 1);
    EXPECT_EQ(presenter->presentedViewController(), screen.get()) << "the presenter does the dismissing";
}

TEST_F(FullPlayerScreenTest, downwardPan_drivesTheDismissalAndFinishesPastHalfOrOnAFlick) {
    const auto key = stage("dismiss", "Dismiss Set");
    setQueue({item(key)});
    struct Case {
        const char* name;
        AudioState state;
        double dx, share, speed; // `share`: of the screen's height
        bool dismissed;
    };
    // The cases separate the two ways to finish. 0.6 of the height at 300 passes on distance
    // alone, 0.15 at 3000 on speed alone, and 0.2 at 300 on neither. The first case goes far
    // enough at 0.7 and is refused purely for its audio state.
    const Case cases[] = {
        {"refused while a setwave loads", AudioState::PreparingToPlay, 0, 0.7, 1500, false},
        {"short slow drag snaps back", AudioState::Playing, 0, 0.2, 300, false},
        {"past half the height", AudioState::Paused, 5, 0.6, 300, true},
        {"short fast flick", AudioState::Playing, 0, 0.15, 3000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each player opens while playing and gets the case's state afterwards, so the screen has
        // to notice the change while it is up.
        audio->setState(AudioState::Playing);
        auto screen = presentPlayer();
        EXPECT_EQ(screen->transitioningDelegate(), screen->verticalPanTransition());
        audio->setState(c.state);
        const double height = screen->view()->bounds().height();
        // From high on the artwork, so the finger stays on the screen.
        const auto artwork = screen->artworkView()->convertRectTo(screen->artworkView()->bounds(), nullptr);
        const platform::ui::Point start{artwork.midX(), artwork.minY() + 5};
        // A finger reports about once a frame.
        const double distance = c.share * height;
        // Steps are the drag's seconds times 60, but at least 12. On a height of 667, the slow 0.2
        // drag covers 133.4 points in about 0.44 seconds and gets 26 steps; the flick works out at
        // 2 and is raised to 12.
        driver->drag(start, {start.x + c.dx, start.y + distance}, c.speed,
                     std::max(12, static_cast<int>(distance / c.speed * 60)));
        advanceSeconds(1.0);
        // Whatever the outcome, the interactive transition must be over, or the next pan would
        // meet one that is still running.
        EXPECT_FALSE(screen->verticalPanTransition()->interactor()->isInteractive());
        EXPECT_EQ(presenter->presentedViewController() == nullptr, c.dismissed);
        EXPECT_EQ(presenter->dismissals, 0) << "the pan dismisses the screen itself";
        if (!c.dismissed) {
            // Both the transform set on the view and the one on display must be back to identity;
            // either left over would keep the screen shifted.
            EXPECT_EQ(screen->view()->transform(), platform::ui::AffineTransform::identity());
            EXPECT_EQ(screen->view()->layer().presentation().transform, platform::ui::AffineTransform::identity());
            presenter->dismiss(platform::ui::Animated::No);
            advanceSeconds(0.2);
        }
    }
}

TEST_F(FullPlayerScreenTest, downwardPan_movesTheScreenWithTheFingerWhileHeld) {
    const auto key = stage("held", "Held Set");
    setQueue({item(key)});
    audio->setState(AudioState::Playing);
    auto screen = presentPlayer();
    const double height = screen->view()->bounds().height();
    const auto centre = driver->centreOf(*screen->artworkView());
    using Step = ui::UiDriver::Step;
    // A first step of 20 points lets the pan take hold, the second goes to a quarter of the
    // height, and the finger is not lifted, so the transition stays open for inspection.
    ASSERT_TRUE(driver->pan(centre,
                            {Step{{centre.x, centre.y + 20}, std::chrono::milliseconds(100)},
                             Step{{centre.x, centre.y + height / 4}, std::chrono::milliseconds(300)}},
                            /*lift=*/false));
    advanceSeconds(0.1);
    ASSERT_TRUE(screen->verticalPanTransition()->interactor()->isInteractive());
    EXPECT_TRUE(screen->isBeingDismissed());
    // Read from the presentation, which is what is on the display. The expected shift is about
    // 0.25 of the height; the limits of 0.15 and 0.35 leave room for points travelled before the
    // pan was recognised.
    const double down = screen->view()->layer().presentation().transform.ty;
    EXPECT_GT(down, 0.15 * height);
    EXPECT_LT(down, 0.35 * height);
    // Dragged back up and let go slowly: the screen stays.
    driver->moveHeld({centre.x, centre.y + 10});
    // The pause before lifting lets the finger's speed die down, so the release counts neither as
    // a flick nor, at 10 points from the start, as a long drag.
    advanceSeconds(0.3);
    driver->lift();
    advanceSeconds(1.0);
    EXPECT_EQ(presenter->presentedViewController(), screen.get());
    EXPECT_FALSE(screen->isBeingDismissed());
}

TEST_F(FullPlayerScreenTest, openUrlNotice_dismissesAtOnceWithoutTellingThePresenter) {
    const auto key = stage("openurl", "Open Set");
    setQueue({item(key)});
    auto screen = presentPlayer();
    platform::NotificationCenter::defaultCenter().post(FullPlayerViewController::OpenUrlNotification);
    // A tenth of a second is too short for an animated dismissal, so the screen must be gone
    // without one, and the presenter's count must stay at zero.
    advanceSeconds(0.1);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_EQ(presenter->dismissals, 0);
}

// Portrait and landscape have their own sets of constraints. Turning back must remove what
// landscape added, or the leftovers would go on pushing the portrait blocks about.
TEST_F(FullPlayerScreenTest, rotation_switchesLayoutSetsAndLeavesNoSpacersInPortrait) {
    const auto key = stage("rotate", "Rotate Set");
    setQueue({item(key)});
    auto screen = presentPlayer();
    // Counts which of the four spacers, numbered from 1, are now children of the content view;
    // each comparison adds 0 or 1.
    auto spacerCount = [&] {
        int n = 0;
        for (int i = 1; i <= 4; ++i)
            n += screen->landscapeSeperatorView(i)->superview() == screen->contentView().get();
        return n;
    };
    EXPECT_EQ(spacerCount(), 0);
    ASSERT_TRUE(platform::ui::Application::shared().rotate(platform::ui::InterfaceOrientation::LandscapeLeft));
    advanceSeconds(0.6);
    window->layoutIfNeeded();
    EXPECT_EQ(spacerCount(), 4);
    const auto artwork = screen->artworkView()->frame();
    const auto m = screen->mainMargin();
    EXPECT_NEAR(artwork.x(), m + 10, 0.5);
    // The artwork is a square of half the content's width less two margins. With a width of 667
    // and a margin of 20 that is 333.5 - 40 = 293.5, starting at x = 30.
    EXPECT_NEAR(artwork.width(), 0.5 * screen->contentView()->bounds().width() - 2 * m, 0.5);
    EXPECT_NEAR(artwork.width(), artwork.height(), 0.5);
    // With the same numbers the metadata starts at 323.5 + 40 - 10 = 353.5, which is one margin
    // past the middle of the content.
    EXPECT_NEAR(screen->metadataView()->frame().x(), artwork.maxX() + 2 * m - 10, 0.5);
    // The control row may not grow beyond 334 points, and in portrait the scrubber not beyond 480;
    // the extra half point is tolerance.
    EXPECT_LE(screen->controlView()->frame().width(), 334.5);
    ASSERT_TRUE(platform::ui::Application::shared().rotate(platform::ui::InterfaceOrientation::Portrait));
    advanceSeconds(0.6);
    window->layoutIfNeeded();
    EXPECT_EQ(spacerCount(), 0);
    EXPECT_LE(screen->trackScrubberView()->frame().width(), 480.5);
    EXPECT_NEAR(screen->metadataView()->frame().height(), 71, 0.5);
}

// A desktop window resized by the listener: the screen and the window take
// the new size at once, as the desktop host gives it, with no rotation.
TEST_F(FullPlayerScreenTest, windowResized_laysOutAsAPlayerOpenedAtTheNewSize) {
    const auto key = stage("resize", "Resize Set", timedTracks());
    setQueue({item(key)});
    // Changes screen, orientation and window together, without the rotation call. The orientation
    // follows from the sides: 1280 by 800 is landscape, 375 by 667 portrait, and a square would
    // count as portrait.
    auto resize = [&](platform::ui::Size size) {
        auto& screen = platform::ui::Screen::main();
        screen.bounds = {0, 0, size.width, size.height};
        screen.orientation = size.width > size.height ? platform::ui::InterfaceOrientation::LandscapeLeft
                                                       : platform::ui::InterfaceOrientation::Portrait;
        window->setFrame(screen.bounds);
        advanceSeconds(0.6);
        window->layoutIfNeeded();
    };
    // Where the four blocks and the section's two lines are in the window.
    // The lines keep the height of their text: stretched, they sit lower in
    // a window that was once wide than in one opened narrow.
    using Frames = std::vector<platform::ui::Rect>;
    // Collects six rectangles in window coordinates, in the order the `blocks` names are listed
    // further down; the two must be kept in step. If a section label is missing, the list comes
    // back empty and the expectation has already failed.
    auto frames = [&](FullPlayerViewController& screen) {
        auto sectionTitle = screen.trackScrubberView()->viewWithAccessibilityIdentifier("full_player_section_title_label");
        auto sectionArtist = screen.trackScrubberView()->viewWithAccessibilityIdentifier("section_artist_label");
        EXPECT_TRUE(sectionTitle && sectionArtist);
        if (!sectionTitle || !sectionArtist)
            return Frames{};
        // Checked here for each size, so a stretched line is reported even where its outer block
        // is in the right place.
        for (const auto& line : {sectionTitle, sectionArtist})
            EXPECT_NEAR(line->frame().height(), line->intrinsicContentSize().height, 0.5);
        Frames found;
        for (const platform::ui::View* view : std::initializer_list<const platform::ui::View*>{
                 screen.metadataView().get(), screen.artworkView().get(), screen.trackScrubberView().get(),
                 screen.controlView().get(), sectionTitle.get(), sectionArtist.get()})
            found.push_back(view->convertRectTo(view->bounds(), window.get()));
        return found;
    };
    // Opened at `size` straight away.
    auto openedAt = [&](platform::ui::Size size) {
        // The size is set before the player exists, so its layout never knew another one; that
        // makes these frames the reference for the resized players.
        resize(size);
        auto screen = presentPlayer();
        auto found = frames(*screen);
        presenter->dismiss(platform::ui::Animated::No);
        advanceSeconds(0.2);
        return found;
    };
    // Both references are measured before any player is resized.
    const platform::ui::Size wide{1280, 800}, narrow{375, 667};
    const Frames narrowFrames = openedAt(narrow);
    const Frames wideFrames = openedAt(wide);

    // Holds its expected frames by reference, which works because both lists live until the end of
    // the test.
    struct Case {
        const char* name;
        platform::ui::Size from, to;
        const Frames& expected;
    };
    // Both directions are tried, as constraints left behind by the wide layout and by the narrow
    // one can go wrong in different ways.
    for (const Case& c : {Case{"wide, then narrowed", wide, narrow, narrowFrames},
                          Case{"narrow, then widened", narrow, wide, wideFrames}}) {
        resize(c.from);
        auto screen = presentPlayer();
        resize(c.to);
        const Frames got = frames(*screen);
        const char* blocks[] = {"metadata", "artwork", "scrubber", "control row", "section title", "section artist"};
        // Stops before the loop if the lists differ in length, since the loop indexes both with
        // the same counter.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].y(), c.expected[i].y(), 0.5) << c.name << ": " << blocks[i];
            EXPECT_NEAR(got[i].x(), c.expected[i].x(), 0.5) << c.name << ": " << blocks[i];
            EXPECT_NEAR(got[i].height(), c.expected[i].height(), 0.5) << c.name << ": " << blocks[i];
            EXPECT_NEAR(got[i].width(), c.expected[i].width(), 0.5) << c.name << ": " << blocks[i];
        }
        presenter->dismiss(platform::ui::Animated::No);
        advanceSeconds(0.2);
    }
}

// Two swipes of the same speed and different length show that it is the distance that decides
// here: 0.15 of the width goes back, 0.4 moves the queue on.
TEST_F(FullPlayerScreenTest, carousel_isFedFromTheQueueAndASwipePastTheThresholdMovesIt) {
    const auto a = stage("a", "Set A");
    const auto b = stage("b", "Set B");
    setQueue({item(a), item(b)});
    auto screen = presentPlayer();
    auto carousel = screen->artworkView();
    await([&] { return carousel->rightItem() != nullptr; });
    // The first entry of the queue has nothing before it, so the left place stays empty.
    EXPECT_FALSE(carousel->leftItem());
    EXPECT_EQ(std::dynamic_pointer_cast<SetwaveListItem>(carousel->rightItem()->tag()), queue->list[1]);

    const auto frame = carousel->convertRectTo(carousel->bounds(), window.get());
    // Starts 80 points right of the centre, which leaves the finger more room for its way to the
    // left.
    const platform::ui::Point start{frame.midX() + 80, frame.midY()};
    // A short swipe returns to the centre.
    driver->drag(start, {start.x - 0.15 * frame.width(), start.y}, 600);
    advanceSeconds(0.5);
    EXPECT_EQ(queue->currentIndex(), 0);
    driver->drag(start, {start.x - 0.4 * frame.width(), start.y}, 600);
    advanceSeconds(0.1);
    EXPECT_EQ(title(*screen), "Set B"); // the neighbour's details come in while the carousel moves
    advanceSeconds(0.5);
    EXPECT_EQ(queue->currentIndex(), 1);
}

// Each swipe shows the section text and length of the setwave swiped to,
// whatever the one before it had: no section text for a setwave without a
// timed tracklist, the section at the entry's position for one with,
// nothing where its first section has not begun yet.
TEST_F(FullPlayerScreenTest, swipes_showTheSectionTextAndLengthOfTheSetwaveSwipedTo) {
    using nlohmann::json;
    // Each record has a length of its own, from 1000 to 6000, so a length left over from the
    // setwave before cannot pass for the right one.
    const auto a = stage("secta", "Set A", json::array({track(1, 0, "First Light", "Ana")}), false, 1000);
    const auto b = stage("sectb", "Set B", json::array(), false, 2000);
    const auto c = stage("sectc", "Set C", json::array({chapter(1, 0, "Warm up"), track(2, 900, "X", "Y")}), false, 3000);
    // The first section begins at 600 and the entry starts at the beginning, so the text area is
    // shown but empty. That is a different result from the hidden area of a setwave without timed
    // sections.
    const auto d = stage("sectd", "Set D", json::array({track(1, 600, "Late Start", "Cy")}), false, 4000);
    // It has a track, but one without a start time, so no position can be matched to it and the
    // text is hidden as if there were no tracklist.
    const auto e = stage("secte", "Set E", json::array({track(1, std::nullopt, "Untimed", "Di")}), false, 5000);
    const auto f = stage("sectf", "Set F", json::array({track(1, 0, "Last Light", "Eve")}), false, 6000);
    setQueue({item(a), item(b), item(c), item(d), item(e), item(f)});
    auto screen = presentPlayer();
    // What a listener reads above the scrubber: nothing while the section
    // text is hidden, else the visible labels' texts.
    auto sectionText = [&] {
        // Tells apart an area that is faded out, given as "(hidden)", and one that is visible with
        // nothing in it, given as an empty string. Several visible texts are joined with a slash.
        window->layoutIfNeeded();
        auto wrapper = screen->trackScrubberView()->sectionTitleWrapperView();
        // Less than half visible counts as hidden, so the answer does not hang on an exact alpha
        // value.
        if (wrapper->alpha() < 0.5)
            return std::string("(hidden)");
        std::string text;
        for (const char* id : {"full_player_section_title_label", "section_artist_label",
                               "full_player_section_chapter_label"}) {
            auto label = driver->find<platform::ui::Label>(id);
            if (label && !label->isHidden() && !label->text().empty())
                text += (text.empty() ? "" : " / ") + label->text();
        }
        return text;
    };
    EXPECT_EQ(sectionText(), "First Light / ANA");

    struct Step {
        const char* title;
        const char* sectionText;
        double length;
    };
    // In the order of the queue after its first entry. Setwaves with text and without it
    // alternate, so both a text that lingers and one that fails to come back would be noticed.
    const Step steps[] = {{"Set B", "(hidden)", 2000}, {"Set C", "WARM UP", 3000}, {"Set D", "", 4000},
                          {"Set E", "(hidden)", 5000}, {"Set F", "Last Light / EVE", 6000}};
    for (const Step& step : steps) {
        auto carousel = screen->artworkView();
        // Swiped once both neighbours on the right are in, as a listener
        // who looks at each setwave before swiping on.
        const bool twoAhead = queue->currentIndex() + 2 < static_cast<long long>(queue->list.size());
        // An entry two ahead exists while the index plus 2 is below 6. At index 3 that is 5, so it
        // is awaited; at index 4 it is 6, and waiting for it would never end well.
        await([&] { return carousel->rightItem() && (!twoAhead || carousel->rightRightItem()); });
        const auto frame = carousel->convertRectTo(carousel->bounds(), window.get());
        const platform::ui::Point start{frame.midX() + 80, frame.midY()};
        driver->drag(start, {start.x - 0.4 * frame.width(), start.y}, 600);
        advanceSeconds(0.6);
        // The new title marks the swipe as applied; the further 0.3 seconds give the section text
        // time to finish fading.
        await([&] { return title(*screen) == step.title; });
        advanceSeconds(0.3);
        EXPECT_EQ(sectionText(), step.sectionText) << "after the swipe to " << step.title;
        EXPECT_DOUBLE_EQ(screen->trackScrubberView()->duration(), step.length) << "after the swipe to " << step.title;
    }
    EXPECT_EQ(queue->currentIndex(), 5);
}

// A swipe made before the picture of the entry two ahead came (it failed
// here; a slow one is the same at the swipe) still brings that entry in as
// the new right neighbour, so the listener can swipe on.
TEST_F(FullPlayerScreenTest, swipeBeforeTheEntryTwoAheadCame_stillBringsItInAsTheNextNeighbour) {
    // The first two entries are ordinary. The third gets picture addresses of its own, so that its
    // pictures alone can be made to fail.
    const auto a = stage("neara", "Set A");
    const auto b = stage("nearb", "Set B");
    const auto c = uniqueKey("nearc");
    auto json = setwaveJson(c, "Set C");
    json["pictures"] = clientSamplePictures("https://" + host() + "/late");
    APICache::shared()->saveSetwave(*serve(json));
    // The route's handler keeps a share of this flag, so it stays valid however long the server
    // holds the handler, and it is atomic because the server may answer on another thread.
    auto late = std::make_shared<std::atomic<bool>>(true);
    // Every size name gets a route, so the test does not depend on which size the carousel picks.
    for (const char* size : {"small", "thumb", "mm", "m", "l", "320", "xl", "640"})
        server.route("GET", std::string("/late/") + size + ".jpg", [late](const RecordedRequest&) {
            if (*late)
                return LoopbackRoute{.status = 404, .body = "", .contentType = "text/plain"};
            return LoopbackRoute{.body = *testImage(16, 16).jpegData(0.9), .contentType = "image/jpeg"};
        });
    // Looks through the server's recorded requests for one of the late pictures.
    auto lateAsked = [&] {
        for (const auto& request : server.requests())
            if (request.path.starts_with("/late/"))
                return true;
        return false;
    };
    setQueue({item(a), item(b), item(c)});
    auto screen = presentPlayer();
    auto carousel = screen->artworkView();
    // Two things must have happened before the swipe: the direct neighbour is in, and the picture
    // of the entry after it has been asked for.
    await([&] { return carousel->rightItem() && lateAsked(); });
    advanceSeconds(0.1);
    // Confirms the starting point: the refused picture has left the place two ahead empty. If it
    // were filled, the swipe would merely move it along and the test would prove nothing.
    ASSERT_FALSE(carousel->rightRightItem());

    *late = false;
    const auto frame = carousel->convertRectTo(carousel->bounds(), window.get());
    const platform::ui::Point start{frame.midX() + 80, frame.midY()};
    driver->drag(start, {start.x - 0.4 * frame.width(), start.y}, 600);
    advanceSeconds(0.6);
    ASSERT_EQ(queue->currentIndex(), 1);
    // From here on the pictures are served, so a new attempt after the swipe can succeed; without
    // one, the right place would stay empty.
    await([&] { return carousel->rightItem() != nullptr; });
    ASSERT_TRUE(carousel->rightItem());
    // Both neighbours are checked against the queue, so that the third entry is on the right and
    // the first has moved to the left.
    EXPECT_EQ(std::dynamic_pointer_cast<SetwaveListItem>(carousel->rightItem()->tag()), queue->list[2]);
    EXPECT_EQ(std::dynamic_pointer_cast<SetwaveListItem>(carousel->leftItem()->tag()), queue->list[0]);
}

// Compares two renderings of the window, with the neighbouring artworks shown and hidden. Any
// difference in the control column must come from an artwork drawn over it.
TEST_F(FullPlayerScreenTest, landscape_neighbourArtworksStayInTheCarouselsArea_notOverTheControls) {
    const auto a = stage("la", "Set A");
    const auto b = stage("lb", "Set B");
    const auto c = stage("lc", "Set C");
    // Starts at the middle entry, so that there is a neighbour on both sides.
    setQueue({item(a), item(b), item(c)}, 1);
    auto screen = presentPlayer();
    auto carousel = screen->artworkView();
    await([&] { return carousel->leftItem() && carousel->rightItem(); });
    ASSERT_TRUE(platform::ui::Application::shared().rotate(platform::ui::InterfaceOrientation::LandscapeLeft));
    advanceSeconds(0.6);
    window->layoutIfNeeded();
    ASSERT_GT(window->bounds().width(), window->bounds().height());

    // The carousel's image views: the main one first, then the neighbours.
    ASSERT_EQ(carousel->subviews().size(), 3u);
    // Relies on the order of the subviews, which is why their number is asserted first.
    std::vector<std::shared_ptr<platform::ui::View>> neighbours{carousel->subviews()[1], carousel->subviews()[2]};
    // Where the controls start, in the window.
    const double column = screen->metadataView()->convertRectTo(screen->metadataView()->bounds(), window.get()).x();
    const double artworkRight = carousel->convertRectTo(carousel->bounds(), window.get()).maxX();
    // There has to be a gap between the artwork and the controls, or the ranges scanned below
    // would make no sense.
    ASSERT_LT(artworkRight, column);

    // What the column shows is the same with and without the neighbours.
    auto withNeighbours = platform::ui::render::Renderer::render(*window, 1);
    // The views are hidden for the second picture alone and shown again after it; nothing else
    // changes between the two renderings.
    for (const auto& view : neighbours)
        view->setHidden(true);
    auto without = platform::ui::render::Renderer::render(*window, 1);
    for (const auto& view : neighbours)
        view->setHidden(false);
    ASSERT_TRUE(withNeighbours && without);
    // Every second pixel in both directions is compared, from the first whole column of the
    // controls to the right edge. At a scale of 1 a window coordinate can be used directly as a
    // pixel index.
    int differing = 0;
    for (int y = 0; y < without->pixelHeight(); y += 2)
        for (int x = static_cast<int>(std::ceil(column)); x < without->pixelWidth(); x += 2) {
            auto p = withNeighbours->pixel(x, y), q = without->pixel(x, y);
            // The sum binds tighter than the comparison, so each pixel adds 0 or 1: 1 where the
            // three colour differences together exceed 0.02, which ignores tiny rendering noise.
            differing += std::abs(p.red - q.red) + std::abs(p.green - q.green) + std::abs(p.blue - q.blue) > 0.02;
        }
    EXPECT_EQ(differing, 0) << "a neighbouring artwork is drawn over the control column";

    // The right neighbour still peeks in at the carousel's own right edge.
    int peeking = 0;
    const int y = static_cast<int>(carousel->convertRectTo(carousel->bounds(), window.get()).midY());
    // Scans one row at the carousel's mid-height, from 40 points inside its right edge up to the
    // controls.
    for (int x = static_cast<int>(artworkRight) - 40; x < static_cast<int>(column); ++x) {
        auto p = withNeighbours->pixel(x, y), q = without->pixel(x, y);
        peeking += std::abs(p.red - q.red) + std::abs(p.green - q.green) + std::abs(p.blue - q.blue) > 0.02;
    }
    // Guards the check above against passing for the wrong reason: if the neighbours were not
    // drawn at all, the control column would be unchanged too.
    EXPECT_GT(peeking, 0) << "the right neighbour shows at the edge of the carousel's area";
}

} // namespace
} // namespace quoravel::test
