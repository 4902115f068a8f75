/*
 * Checks three shared service objects that keep what they are given in memory and also append it
 * to a log file, one JSON value per line. Each test gets its own temporary home, and the fixture
 * resets the objects once that home exists, so counts start from zero. The first tests make a few
 * calls, then compare the in-memory lists with the parsed file. The later ones put obstacles in
 * the file system, such as a FIFO, a link or a cut-off line, and check what is kept or refused.
 */
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Preferences.h"
#include "platform/services/AnalyticsTracker.h"
#include "platform/services/CrashReporter.h"
#include "platform/services/ServiceLog.h"
#include "platform/services/UsageAnalytics.h"
#include "support/FifoGuard.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

using namespace quoravel;
using namespace quoravel::platform;
using json = nlohmann::json;

namespace {

class ServiceStandInTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so home is already in place when the objects are
    // reset. The objects outlive a single test, and without the reset a check such as size 1 would
    // count entries left by an earlier one.
    ServiceStandInTest() {
        CrashReporter::shared().reset();
        UsageAnalytics::shared().reset();
        AnalyticsTracker::shared().reset();
    }

    // json::parse throws on a line that is not valid JSON, so a damaged line fails the calling
    // test. EXPECT_TRUE is used because the ASSERT forms need a function returning void; a missing
    // file is reported and then yields an empty list.
    std::vector<json> fileEntries(const std::filesystem::path& file) {
        std::vector<json> entries;
        auto text = Files::read(file);
        EXPECT_TRUE(text) << file;
        if (!text)
            return entries;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);)
            entries.push_back(json::parse(line));
        return entries;
    }

    test::TempDirectory home;
};

} // namespace

TEST_F(ServiceStandInTest, logFilesLiveUnderTheAppsHome) {
    for (const auto& file : {CrashReporter::shared().logFile(), UsageAnalytics::shared().logFile(),
                             AnalyticsTracker::shared().logFile()})
        EXPECT_EQ(file.parent_path(), home.path() / "ServiceLogs");
}

TEST_F(ServiceStandInTest, usageAnalyticsKeepsCustomAndShareEventsInMemoryAndInItsFile) {
    auto& analytics = UsageAnalytics::shared();
    json attributes{{"play_seconds", 4}, {"situation", {{"page", "/discover/"}}}};
    analytics.logCustomEvent("Listen", attributes);
    analytics.logShare("twitter", "/u/show/", "Quoravel Mix", "/u/show/");

    ASSERT_EQ(analytics.customEvents().size(), 1u);
    EXPECT_EQ(analytics.customEvents()[0].attributes, attributes);
    ASSERT_EQ(analytics.shareEvents().size(), 1u);

    auto entries = fileEntries(analytics.logFile());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (json{{"kind", "custom_event"}, {"name", "Listen"}, {"attributes", attributes}}));
    EXPECT_EQ(entries[1], (json{{"kind", "share"}, {"method", "twitter"}, {"content_name", "/u/show/"},
                                {"content_type", "Quoravel Mix"}, {"content_id", "/u/show/"}}));
}

TEST_F(ServiceStandInTest, trackerHitsCarryTheScreenNameSetBeforeThem) {
    auto& tracker = AnalyticsTracker::shared();
    tracker.sendScreenView();
    tracker.setScreenName("Discover");
    tracker.sendScreenView();
    tracker.sendEvent("player", "play", "/u/show/");
    tracker.sendEvent("player", "seek", "/u/show/", 42);

    auto hits = tracker.hits();
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_FALSE(hits[0].screenName.has_value());
    EXPECT_EQ(hits[1].screenName, "Discover");
    EXPECT_EQ(hits[2].kind, AnalyticsTracker::Hit::Kind::Event);
    EXPECT_FALSE(hits[2].value.has_value());
    EXPECT_EQ(hits[3].value, 42);

    // Five lines for four hits: setting the screen name writes a line too, which moves the
    // Discover view from hits[1] to entries[2] and the seek event from hits[3] to entries[4].
    auto entries = fileEntries(tracker.logFile());
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2], (json{{"kind", "screen_view"}, {"screen_name", "Discover"}}));
    EXPECT_EQ(entries[4]["value"], 42);
}

TEST_F(ServiceStandInTest, invalidUtf8InALineIsKeptNotLost) {
    // The byte 0xff cannot occur in UTF-8, and the JSON library's default dump throws on it. The
    // space after it ends the hex escape, which would otherwise swallow the b of the next word.
    CrashReporter::shared().log(std::string("bad \xff byte"));
    CrashReporter::shared().log("next");
    auto entries = fileEntries(CrashReporter::shared().logFile());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["line"], "next");
    EXPECT_EQ(CrashReporter::shared().breadcrumbs().size(), 2u);
}

TEST_F(ServiceStandInTest, crashReporterTakesLinesFromManyThreadsWithoutLosingOrTearingAny) {
    constexpr int kThreads = 4, kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                CrashReporter::shared().log("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    // Joining comes before the counts so that all 4 x 50 = 200 lines are in. Lost lines would
    // lower the count, and a torn one would make fileEntries throw.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(CrashReporter::shared().breadcrumbs().size(), std::size_t(kThreads * kLines));
    EXPECT_EQ(fileEntries(CrashReporter::shared().logFile()).size(), std::size_t(kThreads * kLines));
}

TEST_F(ServiceStandInTest, unwritableHomeKeepsEverythingInMemory) {
    // A file where the log folder should be makes every append fail.
    ASSERT_TRUE(Files::writeAtomically(home / "ServiceLogs", "not a folder"));
    UsageAnalytics::shared().logCustomEvent("Listen", json::object());
    EXPECT_EQ(UsageAnalytics::shared().customEvents().size(), 1u);
}

// What the program writes under its home (documents, preferences, caches,
// the stand-ins' logs) is its owner's alone, folders and files.
TEST_F(ServiceStandInTest, appHome_foldersAndFilesAreOwnerOnly) {
    auto documents = Paths::documentsDirectory();
    ASSERT_TRUE(Preferences::standard().set("quoravel.test", "kept"));
    UsageAnalytics::shared().logCustomEvent("Listen", json::object());
    auto caches = home / "Caches" / "Media" / "item";
    ASSERT_TRUE(Files::createDirectories(caches));
    ASSERT_TRUE(Files::writeAtomically(caches / "metadata.json", "{}"));

    // Existence is checked first because the permission walk below would pass just as well over an
    // empty home.
    for (const auto& made : {documents, Paths::preferencesFile(), UsageAnalytics::shared().logFile(), caches})
        EXPECT_TRUE(std::filesystem::exists(made)) << made;
    // The mask is octal 077: a 0700 folder gives 0 and passes, a 0644 file gives 044 and fails.
    // symlink_status looks at the entry itself, not at a link's target.
    const auto shared = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        EXPECT_EQ(entry.symlink_status().permissions() & shared, std::filesystem::perms::none) << entry.path();
}

// Only a regular file takes a stand-in's lines: a FIFO in its place (whose
// pipe a long line would fill, then wait for a reader for good) or a link
// (whose target is not the program's) refuses the append with its reason.
TEST_F(ServiceStandInTest, logPathThatIsNoRegularFile_refusesTheAppend_andTouchesNothingElse) {
    ServiceLog log("Probe.log");
    ASSERT_TRUE(Files::createDirectories(log.path().parent_path()));
    ASSERT_TRUE(Files::writeAtomically(home / "elsewhere.log", "someone else's\n"));
    {
        test::FifoGuard fifo(log.path());
        auto written = log.append({{"kind", "probe"}});
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().description.find(log.path().string()), std::string::npos);
    }
    // create_symlink throws if the name is taken, so the path is cleared first; remove just
    // returns false when nothing is there.
    std::filesystem::remove(log.path());
    std::filesystem::create_symlink(home / "elsewhere.log", log.path());
    EXPECT_FALSE(log.append({{"kind", "probe"}}));
    EXPECT_EQ(Files::read(home / "elsewhere.log").value_or(""), "someone else's\n");
}

// A log line cut off by a kill is ended before the next entry, which stays
// a whole line of its own.
TEST_F(ServiceStandInTest, logLineCutOff_nextEntryStartsALineOfItsOwn) {
    auto file = UsageAnalytics::shared().logFile();
    ASSERT_TRUE(Files::createDirectories(file.parent_path()));
    ASSERT_TRUE(Files::writeAtomically(file, R"({"event":"Listen","attri)"));
    UsageAnalytics::shared().logCustomEvent("Share", json::object());
    // The raw text is split by hand because fileEntries would throw on the first line, which is
    // incomplete JSON.
    auto text = Files::read(file);
    ASSERT_TRUE(text);
    std::istringstream lines(*text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_EQ(all.size(), 2u) << *text;
    EXPECT_EQ(all[0], R"({"event":"Listen","attri)");
    // With exceptions turned off, a parse failure gives a discarded value, which is not an object.
    auto entry = json::parse(all[1], nullptr, false);
    ASSERT_TRUE(entry.is_object()) << all[1];
    EXPECT_NE(all[1].find("Share"), std::string::npos);
}
