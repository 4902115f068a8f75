/*
 * Drives the page-to-app bridge handlers with JSON messages, as a page would send them, and checks
 * what each message leaves behind: a presented controller, a posted update, a log record, a badge
 * number, an analytics hit or an answer to the callback. The fixture shows a page in a window so
 * that handlers have something to present from, and starts with an empty breadcrumb list so that
 * warnings can be counted. Most tests pair a well-formed message with malformed ones that must
 * change nothing. Much of the state is shared by the whole process (settings, tracker, badge,
 * reachability, event log), so tests reset it, restore it or compare with a count taken
 * beforehand.
 */
#include "bridge/AnalyticsHandler.h"
#include "bridge/AppInfoHandler.h"
#include "bridge/BadgeNumberHandler.h"
#include "bridge/ButtonSyncHandler.h"
#include "bridge/LogHandler.h"
#include "bridge/LogOutHandler.h"
#include "bridge/NetworkStatusHandler.h"
#include "bridge/ShareHandler.h"
#include "bridge/ShowDebugMenuHandler.h"
#include "bridge/ShowMenuHandler.h"
#include "client/AppProperties.h"
#include "client/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "logging/AppLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/Reachability.h"
#include "platform/services/AnalyticsTracker.h"
#include "platform/services/AppBadge.h"
#include "platform/services/CrashReporter.h"
#include "platform/services/DeviceFacts.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/PopoverPresentationController.h"
#include "platform/ui/controllers/ViewController.h"
#include "records/DataUpdate.h"
#include "records/SetwaveUpdate.h"
#include "records/RecordSamples.h"
#include "records/StreamInfo.h"
#include "records/StreamScrambleKey.h"
#include "records/UserUpdate.h"
#include "support/RunLoopFixture.h"
#include "support/SharedEventLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

using nlohmann::json;

namespace quoravel::test {
namespace {

using platform::ui::ViewController;

// A page shown in a key window, from which handlers present.
class PageHandlersTest : public RunLoopFixture {
protected:
    // The window and page members are already built when this body runs, so it can join them. The
    // scramble key goes in here because the menu test writes stream info in its JSON form.
    PageHandlersTest() {
        makeSharedEventLogOnProcessLoop();
        // Several tests compare the number of breadcrumbs with 0 or 1, so lines left by an earlier
        // test have to go first.
        platform::CrashReporter::shared().reset();
        // ASSERT macros return from the function and cannot be used in a constructor, so a refused
        // key is recorded as a failure and the set-up carries on.
        if (!StreamScrambleKey::install(testScrambleKey))
            ADD_FAILURE() << "test scramble key refused";
        window->setRootViewController(page);
        window->makeKeyAndVisible();
    }
    // The order matters: a presentation is given time to finish before it is dismissed, the
    // dismissal gets loop time too, and the shared application is reset last, when nothing is
    // being presented.
    ~PageHandlersTest() override {
        // Let what a handler presented finish coming in, then take it away.
        advanceSeconds(1);
        if (page->presentedViewController()) {
            // Done without animation, yet still followed by a second of loop time so that work
            // queued by the dismissal runs while page and window exist.
            page->dismiss(platform::ui::Animated::No);
            advanceSeconds(1);
        }
        platform::ui::Application::resetShared();
    }

    std::shared_ptr<platform::ui::Window> window = platform::ui::Window::create({0, 0, 375, 667});
    std::shared_ptr<ViewController> page = std::make_shared<ViewController>();
};

// What the menu factory was called with, kept by value so that a test can look at it after the
// handler has returned.
struct MenuCall {
    std::string key;
    std::vector<SetwaveMenuItem> items;
    bool listenLater = false;
};

// The factory records its arguments and hands back a controller the test already holds, so the
// last check can compare identity and not merely that something was presented.
TEST_F(PageHandlersTest, showMenu_wellFormed_givesFactoryKeyItemsAndFlag_andPresentsTheMenu) {
    std::vector<MenuCall> calls;
    auto menu = std::make_shared<ViewController>();
    bridge::ShowMenuHandler handler(page, [&](const std::string& key, std::vector<SetwaveMenuItem> items, bool later) {
        calls.push_back({key, std::move(items), later});
        return menu;
    });
    // The JSON form of a stream info is scrambled, so this depends on the key installed by the
    // fixture.
    auto stream = StreamInfo(std::nullopt, platform::Url::parse("http://127.0.0.1/s.wav"));
    handler.handle({{"type", "setwave_menu"},
                    {"id", 42},
                    {"url", "/dj/night/"},
                    {"stream_info", stream.jsonObject()},
                    {"situation", {{"page", "feed"}}},
                    {"menu_items", {"share", "add_to_queue", "dance"}},
                    {"is_listen_later", false}},
                   {});
    // Asserted, not expected, because the lines below index into the vector.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, "/dj/night/");
    EXPECT_FALSE(calls[0].listenLater);
    ASSERT_EQ(calls[0].items.size(), 3u);
    EXPECT_TRUE(calls[0].items[0].isShare());
    ASSERT_TRUE(calls[0].items[1].addToQueue());
    // The page sent the number 42; the item carries the id as the text "42".
    EXPECT_EQ(calls[0].items[1].addToQueue()->setwaveId, "42");
    EXPECT_EQ(calls[0].items[1].addToQueue()->situation, json({{"page", "feed"}}));
    // "dance" is no known item name. It is kept as an unknown item and not dropped, which is why
    // three names give three items.
    EXPECT_TRUE(calls[0].items[2].isUnknown());
    EXPECT_EQ(page->presentedViewController(), menu.get());
}

// Two kinds of refusal are told apart: a malformed message is dropped silently, while an otherwise
// good message with an unknown type leaves one warning. In both cases the factory must not run.
TEST_F(PageHandlersTest, showMenu_malformedRefusedKeyOrUnknownType_presentsNothing_onlyTheTypeWarns) {
    int made = 0;
    bridge::ShowMenuHandler handler(page, [&](const std::string&, std::vector<SetwaveMenuItem>, bool) {
        ++made;
        return std::make_shared<ViewController>();
    });
    // A message that passes every check, so that a variant with one change is refused for that
    // change alone.
    json good = {{"type", "setwave_menu"}, {"id", 42}, {"url", "/dj/night/"}, {"menu_items", {"share"}}, {"is_listen_later", true}};
    // Works on a copy, so variants do not build on each other. The update replaces whole top-level
    // values: a new "menu_items" takes the place of the old list and is not merged into it.
    auto with = [&](json change) {
        json data = good;
        data.update(change);
        return data;
    };
    // An update can add or replace a key but not remove one, so the missing list needs its own
    // copy.
    json noItems = good;
    noItems.erase("menu_items");
    // The first two are not objects at all. Then come an id sent as text, a list with one entry
    // that is not text, a flag sent as 0 instead of a boolean, an unknown restriction and a
    // missing list. The last three are refused keys: two leading slashes, a backslash, and no
    // leading slash.
    for (const json& data : {json(), json("setwave_menu"), with({{"id", "42"}}), with({{"menu_items", {"share", 3}}}),
                             with({{"is_listen_later", 0}}), with({{"seek_restriction", "never"}}), noItems,
                             with({{"url", "//evil.example/"}}), with({{"url", "/dj\\night/"}}), with({{"url", "night"}})})
        handler.handle(data, {});
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(platform::CrashReporter::shared().breadcrumbs().empty()) << "malformed calls log nothing";

    // Runs after the silent cases, so the single breadcrumb found below can only come from this
    // message.
    handler.handle(with({{"type", "queue_menu"}}), {});
    EXPECT_EQ(made, 0);
    auto lines = platform::CrashReporter::shared().breadcrumbs();
    ASSERT_EQ(lines.size(), 1u);
    // Searches within the line, so text placed before the warning does not matter.
    EXPECT_NE(lines[0].find("warning: Received 'show_menu' bridge call with unknown type: queue_menu"), std::string::npos)
        << lines[0];
    EXPECT_EQ(page->presentedViewController(), nullptr);
}

// Covers the optional parts of the message together with a page that has gone away: the factory
// still runs and gets complete items, with nothing left to show the menu on.
TEST_F(PageHandlersTest, showMenu_withoutStreamOrSituation_itemCarriesNone_andGonePageShowsNothing) {
    std::vector<MenuCall> calls;
    auto parent = std::make_shared<ViewController>();
    bridge::ShowMenuHandler handler(parent, [&](const std::string& key, std::vector<SetwaveMenuItem> items, bool later) {
        calls.push_back({key, std::move(items), later});
        return std::make_shared<ViewController>();
    });
    // Releases the test's own reference after the handler was built, so the handler meets a
    // missing page at the time of the message and not at construction.
    parent.reset();
    handler.handle({{"type", "setwave_menu"},
                    {"id", 7},
                    {"url", "/dj/a/"},
                    {"menu_items", {"listen_later", "add_to_queue"}},
                    {"is_listen_later", true}},
                   {});
    ASSERT_EQ(calls.size(), 1u) << "the menu is made even when it cannot be shown";
    ASSERT_EQ(calls[0].items.size(), 2u);
    EXPECT_TRUE(calls[0].items[0].isListenLater());
    EXPECT_TRUE(calls[0].listenLater);
    const auto* queued = calls[0].items[1].addToQueue();
    ASSERT_TRUE(queued) << "the add-to-queue item stays without stream info and situation";
    EXPECT_EQ(queued->setwaveId, "7");
    EXPECT_FALSE(queued->streamInfo);
    // A situation that was not sent is a null value here, not an empty object.
    EXPECT_TRUE(queued->situation.is_null());
    EXPECT_EQ(queued->seekRestriction, SeekRestriction::None);
}

// "favorite" on a setwave key must give a SetwaveUpdate and "follow" on a user key a UserUpdate.
// The checks follow the calls without turning the run loop, so the updates have to be posted
// before handle returns.
TEST_F(PageHandlersTest, buttonSync_postsSetwaveOrUserUpdate_orNothing) {
    std::vector<std::shared_ptr<DataUpdate>> posted;
    // The vector is declared before the token and so outlives it; the observer writes to the
    // vector by reference.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        DataUpdate::notificationName, nullptr, [&](const platform::Notification& n) {
            // A notification that carries some other object adds a null entry. It still counts in
            // the size check, so an unexpected post cannot slip by.
            posted.push_back(std::dynamic_pointer_cast<DataUpdate>(n.retained));
        });
    bridge::ButtonSyncHandler handler;
    handler.handle({{"url", "/dj/a/"}, {"action", "favorite"}, {"active", true}}, {});
    handler.handle({{"url", "/dj-one/"}, {"action", "follow"}, {"active", false}}, {});
    // In order: an unknown action, no "active" flag, no "url", an array in place of an object, and
    // null.
    for (const json& ignored : {json{{"url", "/dj/a/"}, {"action", "like"}, {"active", true}},
                                json{{"url", "/dj/a/"}, {"action", "repost"}}, json{{"action", "repost"}, {"active", true}},
                                json::array({"/dj/a/"}), json()})
        handler.handle(ignored, {});
    ASSERT_EQ(posted.size(), 2u);
    // The cast tells the two kinds of update apart, since both arrive as the same base type; it
    // gives null for the wrong kind.
    auto* setwave = dynamic_cast<SetwaveUpdate*>(posted[0].get());
    ASSERT_TRUE(setwave);
    // The update's JSON form is the same three keys the page sent.
    EXPECT_EQ(setwave->jsonObject(), json({{"url", "/dj/a/"}, {"action", "favorite"}, {"active", true}}));
    auto* user = dynamic_cast<UserUpdate*>(posted[1].get());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->key(), "/dj-one/");
    EXPECT_FALSE(user->active());
}

// Collects the log records that carry the given marker, in the order the logger lists them, so the
// last one is the newest match. The result is filled by reference and returned straight away,
// which relies on requestLogs calling back before it returns. A record without a "type" or
// "marker" reads as the empty text and is passed over.
json logRecordsWith(const std::string& marker) {
    json found = json::array();
    AppLogger::sharedInstance()->requestLogs([&](const json& records) {
        for (const auto& record : records)
            if (record.value("type", "") == "log" && record.value("marker", "") == marker)
                found.push_back(record);
    });
    return found;
}

// Three messages are sent but only the object may add a record; the array and the bare text
// mention the same marker and must add nothing.
TEST_F(PageHandlersTest, log_dictionary_addsOneLogRecordWithItsKeys_otherDataNothing) {
    bridge::LogHandler handler;
    // The shared event log keeps its records in the user defaults across runs.
    std::size_t before = logRecordsWith("page-log-test").size();
    handler.handle({{"marker", "page-log-test"}, {"screen", "feed"}}, {});
    handler.handle(json::array({"marker", "page-log-test"}), {});
    handler.handle("page-log-test", {});
    auto records = logRecordsWith("page-log-test");
    // Compared with the earlier count, not with 1: if a previous run left 4 such records, this run
    // must end with 5.
    ASSERT_EQ(records.size(), before + 1) << records.dump();
    EXPECT_EQ(records.back()["screen"], "feed");
    // The page sent no timestamp, so it has to be added on the way into the log.
    EXPECT_TRUE(records.back().contains("timestamp"));
}

// Wi-Fi takes precedence; otherwise the radio technology decides, and both an unlisted radio and
// no radio at all give "UNKNOWN".
TEST_F(PageHandlersTest, networkStatus_answersWifiElseTheRadio_andReadsNothingWithoutCallback) {
    bridge::NetworkStatusHandler handler;
    std::vector<json> answers;
    // Sends a null message, since the handler needs no data, and appends each answer so that order
    // and number can be checked together at the end.
    auto ask = [&] { handler.handle(json(), [&](json answer) { answers.push_back(answer); }); };

    platform::Reachability::raise(platform::NetworkStatus::ReachableViaWiFi);
    // Set while Wi-Fi is up: the first answer must be "WIFI" although a radio is known, and the
    // same LTE value is answered once the network changes.
    platform::DeviceFacts::setCurrentRadioAccessTechnology(platform::RadioAccessTechnology::LTE);
    ask();
    platform::Reachability::raise(platform::NetworkStatus::ReachableViaWWAN);
    ask();
    platform::DeviceFacts::setCurrentRadioAccessTechnology(platform::RadioAccessTechnology::CDMAEVDORev0);
    ask();
    platform::DeviceFacts::setCurrentRadioAccessTechnology(platform::RadioAccessTechnology::Other);
    ask();
    platform::DeviceFacts::setCurrentRadioAccessTechnology(std::nullopt);
    ask();
    // An empty callback has nobody to answer. The call must return normally, and the list below
    // must still hold just the five earlier answers.
    handler.handle(json(), {});
    // Reachability is shared by the process, so the status is put back to Wi-Fi before the test
    // ends.
    platform::Reachability::raise(platform::NetworkStatus::ReachableViaWiFi);
    EXPECT_EQ(answers, (std::vector<json>{"WIFI", "LTE", "CFMAEVD0Rev0", "UNKNOWN", "UNKNOWN"}));
}

// The answer must hold three texts and nothing else. A build time that is missing or is not text
// becomes the empty text and is not left out, so a page can rely on the key.
TEST_F(PageHandlersTest, appInfo_answersExactlyThreeTexts_theBuildTimeFromTheConfiguration) {
    // Taken as a copy, because the shared settings are overwritten in each round and put back at
    // the end.
    const json saved = Settings::sharedPlist();
    struct Case {
        const char* name;
        json buildTime;
        std::string answered;
    };
    for (const auto& c : {Case{"written by the build", "2026-12-14T09:30:00Z", "2026-12-14T09:30:00Z"},
                          Case{"not a text", 20261214, ""}, Case{"missing", json(), ""}}) {
        SCOPED_TRACE(c.name);
        json configuration = saved;
        // Removed first, so a build time already in the loaded configuration cannot leak into the
        // "missing" case. A null in the table means the key stays away.
        configuration.erase("BuildTime");
        if (!c.buildTime.is_null())
            configuration["BuildTime"] = c.buildTime;
        Settings::sharedInstance().setPlist(configuration);
        bridge::AppInfoHandler handler;
        json answer;
        handler.handle(json(), [&](json value) { answer = std::move(value); });
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer.size(), 3u);
        EXPECT_EQ(answer["version"], AppProperties::appVersion());
        EXPECT_EQ(answer["build"], AppProperties::appBuild());
        EXPECT_EQ(answer["build_time"], c.answered);
    }
    Settings::sharedInstance().setPlist(saved);
}

// The bundle beside the programs holds the build's copy of the
// configuration: the source's entries, and the time of the build that
// wrote it, which a page reads through "app_info".
TEST_F(PageHandlersTest, appInfo_theBuildsBundle_carriesTheTimeOfTheBuild) {
    namespace fs = std::filesystem;
    // One level up from the programs: for programs in build/tests this is build/resources.
    const fs::path bundle = platform::Paths::executableDirectory().parent_path() / "resources";
    // The test programs' own resources are a link to the source's.
    const fs::path source =
        fs::canonical(platform::Paths::executableDirectory() / "resources") / "quoravel.plist";
    // Canonical paths resolve links, so a bundle entry that merely links back to the source is
    // caught too.
    ASSERT_NE(fs::canonical(bundle / "quoravel.plist"), fs::canonical(source)) << "a copy, never the source file";
    auto built = platform::PropertyList::readDictionary(bundle / "quoravel.plist");
    auto original = platform::PropertyList::readDictionary(source);
    ASSERT_TRUE(built) << built.error().text();
    ASSERT_TRUE(original) << original.error().text();

    ASSERT_TRUE((*built)["BuildTime"].is_string());
    const std::string buildTime = (*built)["BuildTime"];
    // Zeroed because strptime fills in only the fields its format names.
    std::tm parts{};
    // strptime returns null when the text does not match, and otherwise the place where it
    // stopped. Requiring the end of the text there also refuses trailing characters after the "Z".
    const char* end = strptime(buildTime.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    ASSERT_TRUE(end && *end == '\0') << buildTime;
    // timegm reads the fields as UTC, as the "Z" says; mktime would shift them by the local time
    // zone.
    const auto written = std::chrono::system_clock::from_time_t(timegm(&parts));
    const auto edited = std::chrono::file_clock::to_sys(fs::last_write_time(source));
    // The stamp has whole seconds while a file time has fractions. A source edited at 10.7 s and
    // built at 10.9 s is stamped 10, which would look older than the edit; adding one second gives
    // 11 and the comparison holds.
    EXPECT_GE(written + std::chrono::seconds(1), edited) << "the build ran after the source was last edited";
    // Taken out of both sides, so the comparison covers the other entries whether or not the
    // source has a build time of its own.
    built->erase("BuildTime");
    original->erase("BuildTime");
    EXPECT_EQ(*built, *original) << "everything else is the source's";

    // The program finds its bundle through the same lookup.
    const json saved = Settings::sharedPlist();
    const char* given = std::getenv("QUORAVEL_RESOURCES");
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // variable is set anew.
    const std::optional<std::string> before = given ? std::optional<std::string>(given) : std::nullopt;
    ::setenv("QUORAVEL_RESOURCES", bundle.c_str(), 1);
    // The result is kept and the environment restored before it is checked, so a failing assertion
    // cannot leave the variable changed for later tests.
    auto configuration = platform::Bundle::configuration();
    if (before)
        ::setenv("QUORAVEL_RESOURCES", before->c_str(), 1);
    else
        ::unsetenv("QUORAVEL_RESOURCES");
    ASSERT_TRUE(configuration) << configuration.error().text();
    Settings::sharedInstance().setPlist(*configuration);
    json answer;
    bridge::AppInfoHandler().handle(json(), [&](json value) { answer = std::move(value); });
    EXPECT_EQ(answer["build_time"], buildTime);
    Settings::sharedInstance().setPlist(saved);
}

// The calls build on each other: 5 is set, the ignored messages must leave it at 5, and 0 then
// clears it. Starting from 5 is what makes "unchanged" different from "cleared".
TEST_F(PageHandlersTest, badgeNumber_wholeNumberSetsIt_zeroClears_otherwiseUnchanged) {
    bridge::BadgeNumberHandler handler;
    platform::AppBadge::shared().reset();
    handler.handle({{"badge_number", 5}}, {});
    EXPECT_EQ(platform::AppBadge::shared().number(), 5);
    // A number sent as text, a fraction, a message without the key, and a bare number that is not
    // inside an object.
    for (const json& ignored : {json{{"badge_number", "7"}}, json{{"badge_number", 2.5}}, json{{"count", 3}}, json(9)})
        handler.handle(ignored, {});
    EXPECT_EQ(platform::AppBadge::shared().number(), 5);
    handler.handle({{"badge_number", 0}}, {});
    EXPECT_EQ(platform::AppBadge::shared().number(), 0);
}

// Five messages may produce only two hits: the screen view and the event that has a label. The
// event without a label is not recorded.
TEST_F(PageHandlersTest, analytics_screenViewsEventsAndScreenNames) {
    auto& tracker = platform::AnalyticsTracker::shared();
    tracker.reset();
    bridge::AnalyticsHandler handler;
    handler.handle({{"type", "screen_view"}, {"screen_name", "Feed"}}, {});
    // With an unknown type the screen name is still taken over, but no hit is recorded.
    handler.handle({{"type", "unknown"}, {"screen_name", "Profile"}}, {});
    handler.handle({{"type", "event"}, {"category", "play"}, {"action", "tap"}}, {});
    handler.handle({{"type", "event"}, {"category", "play"}, {"action", "tap"}, {"label", "row"}}, {});
    handler.handle({{"screen_name", "Ignored"}}, {});
    auto hits = tracker.hits();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].kind, platform::AnalyticsTracker::Hit::Kind::ScreenView);
    EXPECT_EQ(hits[0].screenName, "Feed");
    EXPECT_EQ(hits[1].kind, platform::AnalyticsTracker::Hit::Kind::Event);
    EXPECT_EQ(hits[1].category, "play");
    EXPECT_EQ(hits[1].label, "row");
    EXPECT_FALSE(hits[1].value);
    // "Ignored" was sent later, without a type, and must not have replaced "Profile".
    EXPECT_EQ(tracker.screenName(), "Profile");
    tracker.reset();
}

TEST_F(PageHandlersTest, logOutAndShowDebug_callTheirFactories_showDebugWithoutFactoryLogsOneLine) {
    int logOuts = 0;
    bridge::LogOutHandler logOut([&] { ++logOuts; });
    logOut.handle(json(), {});
    EXPECT_EQ(logOuts, 1);
    // With no factory the message must simply do nothing; calling an empty std::function would
    // throw.
    bridge::LogOutHandler({}).handle(json(), {});

    bridge::ShowDebugMenuHandler none(page, nullptr);
    none.handle(json(), {});
    // The breadcrumb list was emptied by the fixture, so a count of 1 also shows that the log-out
    // calls above logged nothing.
    EXPECT_EQ(platform::CrashReporter::shared().breadcrumbs().size(), 1u);
    EXPECT_EQ(page->presentedViewController(), nullptr);

    auto debug = std::make_shared<ViewController>();
    bridge::ShowDebugMenuHandler show(page, [&] { return debug; });
    show.handle(json(), {});
    EXPECT_EQ(page->presentedViewController(), debug.get());

    auto gone = std::make_shared<ViewController>();
    int made = 0;
    // Unlike the setwave menu, whose factory runs even when its page is gone, the debug menu must
    // not be made at all in that case.
    bridge::ShowDebugMenuHandler late(gone, [&] { ++made; return std::make_shared<ViewController>(); });
    gone.reset();
    late.handle(json(), {});
    EXPECT_EQ(made, 0);
}

TEST_F(PageHandlersTest, share_wellFormed_presentsTheSheetForTheUrl_malformedNothing) {
    page->view()->addSubview(platform::ui::View::create({0, 0, 375, 667}));
    bridge::ShareHandler handler(page);
    // In order: no "ref", an anchor without "y", a text that is not a URL, and no URL at all. They
    // run before the good message, so the page must still be presenting nothing.
    for (const json& bad : {json{{"anchor", {{"x", 1}, {"y", 2}}}, {"url", "https://example.test/a"}},
                            json{{"ref", "r"}, {"anchor", {{"x", 1}}}, {"url", "https://example.test/a"}},
                            json{{"ref", "r"}, {"anchor", {{"x", 1}, {"y", 2}}}, {"url", "not a url"}},
                            json{{"ref", "r"}, {"anchor", {{"x", 1}, {"y", 2}}}}})
        handler.handle(bad, {});
    EXPECT_EQ(page->presentedViewController(), nullptr);

    handler.handle({{"ref", "r"}, {"anchor", {{"x", 10}, {"y", 20}}}, {"url", "https://example.test/dj/a/"}}, {});
    // The cast gives null both when nothing is presented and when some other controller is, so one
    // assertion covers the two.
    auto* sheet = dynamic_cast<platform::ui::ActivityViewController*>(page->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 1u);
    EXPECT_EQ(sheet->activityItems()[0], platform::ui::ActivityItem::url(*platform::Url::parse("https://example.test/dj/a/")));
}

} // namespace
} // namespace quoravel::test
