/*
 * Checks how Bundle finds and reads resources, steering it through the QUORAVEL_RESOURCES
 * environment variable. One test clears the variable to read the shipped Info.plist; the fixture
 * tests point it at a temporary directory and write their own files there. The variable belongs to
 * the whole process, so each override lasts only as long as its guard object, and tests sharing a
 * process must not overlap.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

using namespace quoravel;
using namespace quoravel::platform;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sets or clears QUORAVEL_RESOURCES for one test and puts it back afterwards.
class ResourcesOverride {
public:
    explicit ResourcesOverride(const std::optional<fs::path>& dir) {
        // The old value is copied into a string because setenv or unsetenv may invalidate the
        // pointer from getenv. An empty but set variable is kept as an empty string, so it is
        // restored as set, not removed.
        if (const char* v = std::getenv("QUORAVEL_RESOURCES"))
            previous_ = v;
        if (dir)
            ::setenv("QUORAVEL_RESOURCES", dir->c_str(), 1);
        else
            ::unsetenv("QUORAVEL_RESOURCES");
    }
    ~ResourcesOverride() {
        if (previous_)
            ::setenv("QUORAVEL_RESOURCES", previous_->c_str(), 1);
        else
            ::unsetenv("QUORAVEL_RESOURCES");
    }

private:
    std::optional<std::string> previous_;
};

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

// The shipped resources, found from the build tree the tests run in.
TEST(BundleShippedTest, infoDictionary_carriesVersionBuildAndIdentifier) {
    ResourcesOverride none(std::nullopt);
    fs::path resources = Bundle::resourcesDirectory();
    EXPECT_TRUE(fs::exists(resources / "Info.plist")) << resources;

    auto info = Bundle::infoDictionary();
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ((*info)["CFBundleShortVersionString"], "1.0.0");
    EXPECT_EQ((*info)["CFBundleVersion"], "1");
    ASSERT_TRUE((*info)["CFBundleIdentifier"].is_string());
    EXPECT_FALSE((*info)["CFBundleIdentifier"].get<std::string>().empty());
}

// Member order matters here: resources is built from temp, and override from resources.
// Destruction runs in reverse, so the environment is restored before the temporary directory
// object goes away. The directory itself is created in the constructor body, after the variable
// already points to it.
class BundleTest : public ::testing::Test {
protected:
    test::TempDirectory temp;
    fs::path resources = temp / "resources";
    ResourcesOverride override{resources};

    BundleTest() { fs::create_directories(resources); }
};

TEST_F(BundleTest, configuration_readsQuoravelPlistAsADictionary) {
    json config{{"Web URL", "https://web.example"},
                {"App URL Scheme", "qv"},
                {"Capabilities", json::array({"cast", "hls"})},
                {"BuildTime", "2026-12-13 07:00"}};
    ASSERT_TRUE(PropertyList::writeFile(resources / "quoravel.plist", config));
    EXPECT_EQ(Bundle::resourcesDirectory(), resources);
    auto read = Bundle::configuration();
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, config);
}

TEST_F(BundleTest, configuration_brokenOrMissingFileIsAnError) {
    struct Case {
        const char* name;
        // No value means no file is written, while an empty string produces a file of zero bytes.
        std::optional<std::string> bytes;
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", std::string()},
        {"corrupt", std::string("<plist><dict><key>Web URL</key>")},
        {"array at the top", PropertyList::toXml(json::array({"a"})).value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the previous case's file keeps "missing" truly missing whatever the order of
        // cases; remove does not throw when there is nothing to delete.
        fs::remove(resources / "quoravel.plist");
        if (c.bytes)
            writeFile(resources / "quoravel.plist", *c.bytes);
        auto read = Bundle::configuration();
        EXPECT_FALSE(read);
    }
}

TEST_F(BundleTest, pathForResource_findsFilesInsideTheBundleOnly) {
    writeFile(resources / "main.jsbundle", "// script");
    fs::create_directories(resources / "images");
    // This file really exists one level above the bundle, so "../secret" and "images/../../secret"
    // must be refused for leaving the bundle, not because nothing is there.
    writeFile(temp / "secret.plist", "<plist/>");

    EXPECT_EQ(Bundle::pathForResource("main", "jsbundle"), resources / "main.jsbundle");
    // With an empty type, the name is used as it stands, extension included.
    EXPECT_EQ(Bundle::pathForResource("main.jsbundle", ""), resources / "main.jsbundle");

    struct Case {
        const char* name;
        const char* type;
    } absent[] = {
        {"missing", "plist"},
        {"images", ""},
        {"../secret", "plist"},
        {"images/../../secret", "plist"},
        {"", "plist"},
    };
    for (const auto& c : absent) {
        SCOPED_TRACE(std::string(c.name) + "." + c.type);
        EXPECT_FALSE(Bundle::pathForResource(c.name, c.type));
    }
    // The link's own path lies inside the bundle and has no "..", so comparing path text alone
    // would accept it; the target has to be resolved first.
    fs::create_symlink(temp / "secret.plist", resources / "linked.plist");
    EXPECT_FALSE(Bundle::pathForResource("linked", "plist")) << "a link out of the bundle";
}
