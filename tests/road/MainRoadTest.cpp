#include "road/RoadFixture.h"

#include "cast/CastDeviceManager.h"
#include "cast/CastViewController.h"
#include "cast/CastTestSupport.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "support/cast/FakeCastReceiver.h"

#include "platform/ui/scroll/TableViewCell.h"
#include "player/FullPlayerViewController.h"
#include "views/ScrollingLabel.h"

namespace quoravel::test {
namespace {

class MainRoadTest : public RoadFixture {
protected:
    // The program's resources with its casting settings pointed at the fake
    // receiver on loopback. The process's cast discovery and connection are
    // made from these settings on first use, so this must come before the
    // first launch of the process (ctest runs each test in its own).
    void SetUp() override {
        if (const char* given = std::getenv("QUORAVEL_RESOURCES"))
            savedResources = given;
        auto original = platform::Paths::resourcesDirectory();
        std::filesystem::create_directories(resources);
        std::filesystem::copy(original, resources, std::filesystem::copy_options::recursive);
        std::ifstream in(original / "quoravel.plist");
        std::string plist((std::istreambuf_iterator<char>(in)), {});
        auto replace = [&](const std::string& from, const std::string& to) {
            auto at = plist.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            plist.replace(at, from.size(), to);
        };
        replace("<key>Cast Receiver Application ID</key>\n\t<string>00000000</string>",
                std::string("<key>Cast Receiver Application ID</key><string>") + kCastApp + "</string>");
        replace("<key>Cast Namespace</key>\n\t<string>urn:x-cast:com.quoravel.cast</string>",
                std::string("<key>Cast Namespace</key><string>") + kCastNamespace + "</string>");
        replace("<key>Cast Static Receivers</key>\n\t<array/>",
                "<key>Cast Static Receivers</key><array><dict><key>Address</key><string>127.0.0.1</string>"
                "<key>Port</key><integer>" + std::to_string(receiver.port()) +
                    "</integer><key>Name</key><string>Road Receiver</string>"
                    "<key>Capabilities</key><integer>4</integer></dict></array>");
        std::ofstream(resources / "quoravel.plist") << plist;
        ::setenv("QUORAVEL_RESOURCES", resources.c_str(), 1);
        RoadFixture::SetUp();
    }
    void TearDown() override {
        RoadFixture::TearDown();
        if (savedResources)
            ::setenv("QUORAVEL_RESOURCES", savedResources->c_str(), 1);
        else
            ::unsetenv("QUORAVEL_RESOURCES");
    }

    // The label under `identifier` shows `text` (letter case aside: some
    // labels set their text in capitals), in the window and not hidden.
    bool labelShows(const std::string& identifier, const std::string& text) {
        application->window()->layoutIfNeeded();
        auto view = application->window()->viewWithAccessibilityIdentifier(identifier);
        std::string shown;
        if (auto label = std::dynamic_pointer_cast<platform::ui::Label>(view))
            shown = label->text();
        else if (auto scrolling = std::dynamic_pointer_cast<views::ScrollingLabel>(view))
            shown = scrolling->text();
        auto lower = [](std::string value) {
            for (auto& c : value)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return value;
        };
        if (lower(shown) != lower(text))
            return false;
        for (auto* ancestor = view.get(); ancestor; ancestor = ancestor->superview())
            if (ancestor->isHidden() || ancestor->alpha() <= 0)
                return false;
        return view->window() != nullptr;
    }

    bool shows(const std::string& identifier) {
        application->window()->layoutIfNeeded();
        return application->window()->viewWithAccessibilityIdentifier(identifier) != nullptr;
    }

    // Adds the page's row `id` to the queue through its menu.
    bool queueFromMenu(const std::string& id) {
        if (!realTap("setwave_menu_all_" + id) || !waitForView("more_add_to_queue", std::chrono::seconds(10)))
            return false;
        runFor(std::chrono::milliseconds(400));
        if (!realTap("more_add_to_queue"))
            return false;
        return waitUntil([&] { return !shows("more_add_to_queue"); }, std::chrono::seconds(10));
    }

    // Where the player's sound goes: this device's player selected or not.
    bool playsHere() {
        return std::dynamic_pointer_cast<ReportingAudioPlayerLocal>(
                   player()->audioPlayer()->selectedReportingAudioPlayer()) != nullptr;
    }

    std::optional<std::string> savedResources;
    std::filesystem::path resources = home / "resources";
    FakeCastReceiver receiver{{kCastApp}};
    ScriptedReceiverApplication receiverApplication{receiver};

    bool serviceQueueIs(const std::vector<std::string>& ids, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        return waitUntil([&] { return serviceQueue() == ids; }, deadline);
    }
    std::string serviceQueueText() {
        std::string text;
        for (const auto& id : serviceQueue().value_or(std::vector<std::string>{"(none)"}))
            text += id + " ";
        return text;
    }
};

TEST_F(MainRoadTest, logInBrowsePlayAndComeBackAfterARestart) {
    // Start logged out: the login screen.
    launch();
    ASSERT_TRUE(waitForView("login_with_email_button"));
    picture("01-login");

    // Log in with the demo account through the e-mail form.
    logIn();
    if (HasFatalFailure())
        return;

    // The root page lists the service's browse lists.
    bool listed = waitForView("setwave_title_11");
    picture("03-root-page");
    ASSERT_TRUE(listed) << "the root page shows the lists: " << pageProblem() << " " << pageProperties();
    ASSERT_TRUE(waitForView("mini_player"));
    EXPECT_TRUE(AppProperties::currentAccessToken().has_value());

    // Play a setwave from the page: the player takes it and libmpv plays it
    // from the service.
    ASSERT_TRUE(realTap("setwave_title_11"));
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/first-tone/"; }, std::chrono::seconds(30)));
    ASSERT_NE(media(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return media()->currentTime().value_or(0) > 1; }, std::chrono::seconds(60)))
        << "the setwave plays";
    // The mini player shows what plays, and the rows their artwork.
    ASSERT_TRUE(waitUntil([&] { return miniPlayerShows("First Tone"); }, std::chrono::seconds(10)))
        << "the mini player names the playing setwave";
    ASSERT_TRUE(waitUntil(
        [&] {
            auto artwork = driver->find<platform::ui::ImageView>("setwave_artwork_11");
            return artwork && artwork->image() && artwork->image()->pixelWidth() > 0;
        },
        std::chrono::seconds(10)))
        << "the row's artwork came from the service";
    picture("04-playing");

    // Two more from the rows' menus: the queue reaches the service.
    for (const char* id : {"12", "13"})
        ASSERT_TRUE(queueFromMenu(id)) << "queued " << id << " from its menu";
    ASSERT_TRUE(serviceQueueIs({"11", "12", "13"})) << serviceQueueText();

    // Quit and start again: the login and the queue are kept.
    driver.reset();
    application.reset();
    platform::ui::Application::resetShared();
    platform::ui::Screen::resetMain();
    launch();
    ASSERT_TRUE(waitForView("setwave_title_11")) << "started again on the root page, logged in";
    // The window comes to the front, as the desktop host reports it.
    platform::ui::Application::shared().setState(platform::ui::ApplicationState::Active);
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/first-tone/"; }, std::chrono::seconds(30)))
        << "the queue came back from the service";
    ASSERT_TRUE(waitUntil([&] { return player()->queueItemsCount() == 3; }, std::chrono::seconds(10)));
    picture("05-after-restart");

    // Open the full player from the mini player.
    ASSERT_TRUE(realTap("mini_player_title"));
    ASSERT_TRUE(waitForView("full_player_title_label")) << "the full player opens";
    ASSERT_TRUE(waitUntil([&] { return fullPlayer() && fullPlayer()->viewHasAppeared(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return labelShows("full_player_title_label", "First Tone"); }, std::chrono::seconds(10)));
    picture("06-full-player");

    // Play on from the full player, and cross into the second section.
    if (player()->audioPlayer()->state() != AudioState::Playing) {
        ASSERT_TRUE(realTap("full_player_play_pause_button"));
    }
    ASSERT_TRUE(waitUntil([&] { return player()->audioPlayer()->state() == AudioState::Playing; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return labelShows("full_player_section_chapter_label", "Opening"); }, std::chrono::seconds(10)))
        << "the first section is named";
    player()->seekTo(57);
    ASSERT_TRUE(waitUntil([&] { return labelShows("full_player_section_title_label", "Second Half"); },
                          std::chrono::seconds(30)))
        << "the section changes as playback crosses it";
    EXPECT_TRUE(labelShows("section_artist_label", "Tone Maker"));
    EXPECT_GE(player()->progress(), 60);
    picture("07-second-section");

    // Favourite it: the service keeps the flag.
    ASSERT_TRUE(realTap("full_player_favorite_button"));
    ASSERT_TRUE(waitUntil([&] { return serviceRecord("/maker/first-tone/").value("favorited", false); },
                          std::chrono::seconds(20)))
        << "the favourite reached the service";
    picture("08-favourited");

    // The queue: the third moved above the second, then the second swiped
    // away; the service's queue follows.
    ASSERT_TRUE(realTap("full_player_queue_button"));
    ASSERT_TRUE(waitForView("queue_table"));
    runFor(std::chrono::milliseconds(600));
    auto table = driver->find<platform::ui::TableView>("queue_table");
    ASSERT_NE(table, nullptr);
    picture("09-queue");
    ASSERT_TRUE(moveRow(*table, platform::ui::IndexPath::forRow(2, 0), platform::ui::IndexPath::forRow(1, 0)));
    ASSERT_TRUE(serviceQueueIs({"11", "13", "12"})) << serviceQueueText();
    runFor(std::chrono::milliseconds(400));
    ASSERT_TRUE(swipeRowAway(*table, platform::ui::IndexPath::forRow(2, 0)));
    ASSERT_TRUE(serviceQueueIs({"11", "13"})) << serviceQueueText();
    picture("10-queue-edited");
    ASSERT_TRUE(realTap("queue_close_button"));
    ASSERT_TRUE(waitUntil([&] { return !shows("queue_table"); }, std::chrono::seconds(10)));

    // Let the setwave end: the next one starts, and the listen is reported
    // to the service.
    player()->seekTo(116);
    ASSERT_TRUE(waitUntil([&] { return currentKey() == "/maker/third-wave/"; }, std::chrono::seconds(40)))
        << "the next entry starts at the end";
    ASSERT_TRUE(waitUntil([&] { return labelShows("full_player_title_label", "Third Wave"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return player()->audioPlayer()->state() == AudioState::Playing; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& record : eventRecords())
                if (record.dump().find("/maker/first-tone/") != std::string::npos &&
                    record.dump().find("play_seconds") != std::string::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(30)))
        << "the listen is in the service's event log:\n"
        << eventLog();
    picture("11-next-setwave");

    // Cast to the receiver on loopback: it launches our receiver
    // application, which is told to load what plays.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto button = application->window()->viewWithAccessibilityIdentifier("full_player_cast_button");
            return button && !button->isHidden();
        },
        std::chrono::seconds(30)))
        << "the cast button shows once the receiver is found";
    ASSERT_TRUE(realTap("full_player_cast_button"));
    bool pickerShown = waitForView("Road Receiver", std::chrono::seconds(10));
    picture("12-cast-picker");
    ASSERT_TRUE(pickerShown);
    runFor(std::chrono::milliseconds(500));
    picture("12-cast-picker");
    ASSERT_TRUE(realTap("Road Receiver"));
    auto manager = CastDeviceManager::singleton();
    ASSERT_TRUE(waitUntil([&] { return manager->state() == CastDeviceManager::State::connected; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& envelope : receiver.received(kCastNamespace))
                if (envelope.payload.find("\"load\"") != std::string::npos &&
                    envelope.payload.find("/maker/third-wave/") != std::string::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(30)))
        << "the receiver was told to load the playing setwave";
    EXPECT_FALSE(playsHere());
    runFor(std::chrono::milliseconds(500));
    picture("13-casting");

    // And back to this device: the local player takes over and plays on.
    ASSERT_TRUE(realTap("full_player_cast_button"));
    ASSERT_TRUE(waitForView(CastViewController::thisDeviceIdentifier, std::chrono::seconds(10)));
    runFor(std::chrono::milliseconds(500));
    ASSERT_TRUE(realTap(CastViewController::thisDeviceIdentifier));
    ASSERT_TRUE(waitUntil([&] { return manager->state() == CastDeviceManager::State::notConnected && playsHere(); },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return player()->audioPlayer()->state() == AudioState::Playing; }, std::chrono::seconds(30)));
    EXPECT_EQ(currentKey(), "/maker/third-wave/");
    runFor(std::chrono::milliseconds(500));
    picture("14-back-on-this-device");
}

} // namespace
} // namespace quoravel::test
