#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/PropertyList.h"
#include "support/FifoGuard.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>
#include <limits>
#include <memory>
#include <string>

using namespace quoravel;
using namespace quoravel::platform;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> siblingsContaining(const fs::path& dir, const std::string& part) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(part) != std::string::npos)
            found.push_back(e.path());
    return found;
}

} // namespace

class PreferencesTest : public ::testing::Test {
protected:
    test::TempDirectory temp;
    fs::path file = temp / "prefs" / "Preferences.plist";

    // What a fresh launch sees.
    std::unique_ptr<Preferences> reopened() { return std::make_unique<Preferences>(file); }
};

TEST_F(PreferencesTest, set_everyValueTypeSurvivesARelaunch) {
    json records = json::array({json{{"timestamp", 1700000000}, {"type", "app_state_change"}}});
    {
        Preferences prefs(file);
        ASSERT_TRUE(prefs.set("com.quoravel.AccessToken", "token-value"));
        ASSERT_TRUE(prefs.set("empty", ""));
        ASSERT_TRUE(prefs.set("com.quoravel.LoginMethod", 2));
        ASSERT_TRUE(prefs.set("big", std::numeric_limits<std::int64_t>::min()));
        ASSERT_TRUE(prefs.set("ratio", 0.75));
        ASSERT_TRUE(prefs.set("com.quoravel.SoundExchange", true));
        ASSERT_TRUE(prefs.set("blob", json::binary({0, 1, 2, 250})));
        ASSERT_TRUE(prefs.set("AppLogger", records));
        ASSERT_TRUE(prefs.set("dict", json{{"a", json::array({1, "x"})}}));
    }
    auto prefs = reopened();
    EXPECT_EQ(prefs->string("com.quoravel.AccessToken"), "token-value");
    EXPECT_EQ(prefs->string("empty"), "") << "an empty text is kept, not removed";
    EXPECT_EQ(prefs->integer("com.quoravel.LoginMethod"), 2);
    EXPECT_EQ(prefs->integer("big"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(prefs->doubleValue("ratio"), 0.75);
    EXPECT_EQ(prefs->boolean("com.quoravel.SoundExchange"), true);
    EXPECT_EQ(prefs->data("blob"), (std::vector<std::uint8_t>{0, 1, 2, 250}));
    EXPECT_EQ(prefs->array("AppLogger"), records);
    EXPECT_EQ(prefs->dictionary("dict"), (json{{"a", json::array({1, "x"})}}));
    EXPECT_EQ(prefs->object("dict"), (json{{"a", json::array({1, "x"})}}));
    EXPECT_FALSE(prefs->object("never-set"));
}

TEST_F(PreferencesTest, remove_isPersistedAndRemovingTheUnknownChangesNothing) {
    {
        Preferences prefs(file);
        ASSERT_TRUE(prefs.set("keep", 1));
        ASSERT_TRUE(prefs.set("drop", 2));
        prefs.remove("drop");
        prefs.remove("never-there");
        EXPECT_FALSE(prefs.object("drop"));
    }
    auto prefs = reopened();
    EXPECT_EQ(prefs->integer("keep"), 1);
    EXPECT_FALSE(prefs->object("drop"));
}

// The typed readers convert the way the stored app values are read: numbers
// and booleans interchangeable, numeric texts read as numbers, mismatches
// absent.
TEST_F(PreferencesTest, typedReaders_convertAsUserDefaultsDo) {
    struct Case {
        const char* name;
        json stored;
        std::optional<std::int64_t> integer;
        std::optional<double> real;
        std::optional<bool> boolean;
        std::optional<std::string> text;
    } cases[] = {
        {"true", true, 1, 1.0, true, "1"},
        {"false", false, 0, 0.0, false, "0"},
        {"integer", 7, 7, 7.0, true, "7"},
        {"zero", 0, 0, 0.0, false, "0"},
        {"real", 2.9, 2, 2.9, true, "2.9"},
        {"negative real", -2.9, -2, -2.9, true, "-2.9"},
        {"whole real", 3.0, 3, 3.0, true, "3"},
        {"huge real", 1e30, std::nullopt, 1e30, true, "1e+30"},
        {"numeric text", "42", 42, 42.0, true, "42"},
        {"real text", " 2.5 ", 2, 2.5, true, " 2.5 "},
        {"YES", "YES", std::nullopt, std::nullopt, true, "YES"},
        {"no", "no", std::nullopt, std::nullopt, false, "no"},
        {"word", "facebook", std::nullopt, std::nullopt, std::nullopt, "facebook"},
        {"array", json::array({1}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"dictionary", json::object(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"data", json::binary({1}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    Preferences prefs(file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(prefs.set("k", c.stored));
        EXPECT_EQ(prefs.integer("k"), c.integer);
        EXPECT_EQ(prefs.doubleValue("k"), c.real);
        EXPECT_EQ(prefs.boolean("k"), c.boolean);
        EXPECT_EQ(prefs.string("k"), c.text);
        EXPECT_EQ(prefs.array("k").has_value(), c.stored.is_array());
        EXPECT_EQ(prefs.dictionary("k").has_value(), c.stored.is_object());
        EXPECT_EQ(prefs.data("k").has_value(), c.stored.is_binary());
    }
}

TEST_F(PreferencesTest, set_refusesNullAnywhereAndStoresNothing) {
    Preferences prefs(file);
    ASSERT_TRUE(prefs.set("queue", json::array({1, 2})));
    std::string before = quoravel::test::readFile(file);

    for (const json& bad : {json(nullptr), json::array({1, nullptr}), json{{"a", {{"b", nullptr}}}}}) {
        SCOPED_TRACE(bad.dump());
        auto refused = prefs.set("queue", bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, PropertyList::unrepresentable);
        EXPECT_EQ(prefs.array("queue"), json::array({1, 2})) << "the old value stays";
        auto alsoRefused = prefs.set("fresh", bad);
        ASSERT_FALSE(alsoRefused);
        EXPECT_FALSE(prefs.object("fresh"));
    }
    // Deep enough to fit alone but not inside the file's dictionary: refused,
    // so the file never becomes one that can't be read back.
    json deep = json::array();
    for (int level = 1; level < PropertyList::maxDepth; ++level)
        deep = json::array({deep});
    ASSERT_TRUE(PropertyList::validate(deep));
    EXPECT_FALSE(prefs.set("deep", deep));
    EXPECT_FALSE(prefs.object("deep"));

    EXPECT_EQ(quoravel::test::readFile(file), before);
    EXPECT_EQ(reopened()->dictionaryRepresentation(), (json{{"queue", json::array({1, 2})}}));
}

// Whatever lies on disk, loading gives usable (possibly empty) preferences;
// an unreadable file is kept aside rather than overwritten.
TEST_F(PreferencesTest, load_missingOrCorruptFileGivesEmptyPreferencesAndKeepsTheBytes) {
    std::string valid = PropertyList::toXml(json{{"a", 1}, {"b", "two"}}).value();
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"garbage", std::string("\x00\x01garbage\xff", 10)},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"array at the top", PropertyList::toXml(json::array({1, 2})).value()},
        {"text at the top", PropertyList::toXml(json("just text")).value()},
        {"binary header only", "bplist00"},
        {"json", R"({"a": 1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        quoravel::test::writeFile(file, c.bytes);

        Preferences prefs(file);
        EXPECT_TRUE(prefs.dictionaryRepresentation().empty());
        auto kept = siblingsContaining(file.parent_path(), ".corrupt-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(quoravel::test::readFile(kept[0]), c.bytes);

        ASSERT_TRUE(prefs.set("after", "recovered"));
        EXPECT_EQ(reopened()->string("after"), "recovered");
        EXPECT_EQ(quoravel::test::readFile(kept[0]), c.bytes);
    }

    // A first start has no file yet: normal, so nothing is said of it.
    fs::remove_all(file.parent_path());
    ::testing::internal::CaptureStderr();
    Preferences missing(file);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(missing.dictionaryRepresentation().empty());
    ASSERT_TRUE(missing.set("made", true)) << "the folder is made on the first write";
    EXPECT_EQ(reopened()->boolean("made"), true);
}

// The program's own preferences file is only ever a regular file it wrote:
// a FIFO there (which held the start in open() for good), a link (never
// followed: its target is not the program's) or a folder is set aside as
// an unreadable file is, and the program starts with empty preferences.
TEST_F(PreferencesTest, standard_somethingOtherThanAFileAtThePath_startsEmptyAndIsSetAside) {
    std::string elsewhere = PropertyList::toXml(json{{"com.quoravel.AccessToken", "someone else's"}}).value();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<test::FifoGuard>(const fs::path&)> plant;
        fs::file_type kind;
    } cases[] = {
        {"FIFO", [](const fs::path& path) { return std::make_unique<test::FifoGuard>(path); }, fs::file_type::fifo},
        {"link to a property list elsewhere",
         [&](const fs::path& path) {
             quoravel::test::writeFile(temp / "elsewhere.plist", elsewhere);
             fs::create_symlink(temp / "elsewhere.plist", path);
             return nullptr;
         },
         fs::file_type::symlink},
        {"folder",
         [](const fs::path& path) {
             quoravel::test::writeFile(path / "inside", "x");
             return nullptr;
         },
         fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDirectory home;
        auto guard = c.plant(Paths::preferencesFile());

        Preferences& prefs = Preferences::standard();
        EXPECT_TRUE(prefs.dictionaryRepresentation().empty());
        auto kept = siblingsContaining(home.path(), ".corrupt-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(fs::symlink_status(kept[0]).type(), c.kind) << "set aside as it was";

        ASSERT_TRUE(prefs.set("after", "recovered"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Paths::preferencesFile())));
        EXPECT_EQ(Preferences(Paths::preferencesFile()).string("after"), "recovered");
    }
    EXPECT_EQ(quoravel::test::readFile(temp / "elsewhere.plist"), elsewhere) << "a link's target is left alone";
}

// A writer killed before its rename leaves a temporary sibling; the real
// file, whole and old, is what the next launch reads.
TEST_F(PreferencesTest, load_ignoresATemporaryFileLeftByAKilledWriter) {
    {
        Preferences prefs(file);
        ASSERT_TRUE(prefs.set("com.quoravel.DeviceUUID", "OLD-UUID"));
    }
    std::string newer = PropertyList::toXml(json{{"com.quoravel.DeviceUUID", "NEW-UUID"}}).value();
    quoravel::test::writeFile(file.parent_path() / (".Preferences.plist.tmp-" + std::string("Ab12Cd")), newer.substr(0, 60));

    auto prefs = reopened();
    EXPECT_EQ(prefs->string("com.quoravel.DeviceUUID"), "OLD-UUID");
    ASSERT_TRUE(prefs->set("com.quoravel.DeviceUUID", "NEWER"));
    EXPECT_EQ(reopened()->string("com.quoravel.DeviceUUID"), "NEWER");
}

// A writer killed mid-rewrite leaves its temporary sibling, holding what it
// was writing (a token); only its owner may read it, and the next open of
// the preferences deletes it.
TEST_F(PreferencesTest, killedWriter_leavesAnOwnerOnlyTemporaryThatTheNextLoadRemoves) {
    {
        Preferences prefs(file);
        ASSERT_TRUE(prefs.set("com.quoravel.DeviceUUID", "OLD-UUID"));
    }
    std::string secret = PropertyList::toXml(json{{"com.quoravel.AccessToken", std::string(8 << 20, 't')}}).value();
    std::vector<fs::path> left;
    for (int attempt = 0; attempt < 50 && left.empty(); ++attempt) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                (void)Files::writeAtomically(file, secret);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (siblingsContaining(file.parent_path(), ".tmp-").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        left = siblingsContaining(file.parent_path(), ".tmp-");
    }
    ASSERT_FALSE(left.empty()) << "no kill landed mid-write";
    struct stat st {};
    ASSERT_EQ(stat(left.front().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    auto prefs = reopened();
    EXPECT_TRUE(siblingsContaining(file.parent_path(), ".tmp-").empty());
    EXPECT_TRUE(prefs->object("com.quoravel.DeviceUUID") || prefs->object("com.quoravel.AccessToken"));
    // Only the owner's own leftovers go: another file's are not its to delete.
    quoravel::test::writeFile(file.parent_path() / ".Other.plist.tmp-Ab12Cd", "x");
    quoravel::test::writeFile(file.parent_path() / ".Preferences.plist.tmp-Ab12Cd-not-ours", "x");
    reopened();
    EXPECT_EQ(siblingsContaining(file.parent_path(), ".tmp-").size(), 2u);
}

// A failed write keeps the value in memory, reports the failure, and is
// written by `synchronize` once the disk allows it.
TEST_F(PreferencesTest, set_writeFailureKeepsMemoryAndSynchronizeRetries) {
    fs::path blocked = temp / "blocker" / "Preferences.plist";
    quoravel::test::writeFile(temp / "blocker", "a file where the folder should be");

    Preferences prefs(blocked);
    auto failed = prefs.set("com.quoravel.AccessToken", "abc");
    ASSERT_FALSE(failed);
    EXPECT_EQ(prefs.string("com.quoravel.AccessToken"), "abc");
    EXPECT_FALSE(prefs.synchronize());
    prefs.remove("nothing"); // still failing: reported, not thrown

    fs::remove(temp / "blocker");
    ASSERT_TRUE(prefs.synchronize());
    EXPECT_EQ(Preferences(blocked).string("com.quoravel.AccessToken"), "abc");
    EXPECT_TRUE(prefs.synchronize()) << "nothing left to write";
}

TEST_F(PreferencesTest, set_writesAnXmlPropertyListAndLeavesNoTemporaries) {
    Preferences prefs(file);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(prefs.set("n", i));
    EXPECT_TRUE(siblingsContaining(file.parent_path(), ".tmp-").empty());
    EXPECT_EQ(quoravel::test::readFile(file).rfind("<?xml", 0), 0u);
    EXPECT_EQ(PropertyList::readDictionary(file).value(), (json{{"n", 19}}));
}

TEST_F(PreferencesTest, standard_followsTheHomeFolderAndOldReferencesStayValid) {
    Preferences& first = Preferences::standard();
    EXPECT_EQ(first.file(), Paths::preferencesFile());
    EXPECT_EQ(&Preferences::standard(), &first);
    ASSERT_TRUE(first.set("swap_base_url", "https://one.example"));
    EXPECT_TRUE(fs::exists(temp.path() / Paths::preferencesFile().filename()));
    {
        test::TempDirectory other;
        Preferences& second = Preferences::standard();
        EXPECT_NE(&second, &first);
        EXPECT_FALSE(second.object("swap_base_url")) << "each home has its own preferences";
        ASSERT_TRUE(second.set("swap_base_url", "https://two.example"));
        EXPECT_EQ(first.string("swap_base_url"), "https://one.example");
    }
    Preferences& again = Preferences::standard();
    EXPECT_EQ(again.string("swap_base_url"), "https://one.example") << "reloaded from this home's file";
}
