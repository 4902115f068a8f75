/*
 * Checks how client settings are merged, how request headers and stored login values behave, and
 * how remote configuration is fetched. The early tests are synchronous: they store preferences,
 * build or call the object and read the result. The later ones talk to the fixture's loopback
 * server, so they set a route, send, and turn the run loop until the completion has set a flag.
 * Settings merges its JSON with a preference store, while AppProperties works on the standard
 * preferences, which its migration test also writes to directly.
 */
#include "ClientFixture.h"

#include "client/Properties.h"
#include "client/QuoravelURL.h"

#include "logging/AppLogger.h"
#include "records/User.h"

namespace quoravel::test {
namespace {

using nlohmann::json;

// A new Settings is built after each preference change, so nothing here relies on an existing
// object noticing a later set.
TEST(SettingsOverridesTest, swapUrlsReplaceTheirKeysAndMoveTheirHosts) {
    TempDirectory home;
    platform::Preferences defaults(home / "prefs.plist");
    json file = {{"Web URL", "https://www.example.test"}, {"API URL", "https://api.example.test"}, {"Me URL", "/me/"}};
    Settings plain(file, defaults);
    EXPECT_EQ(plain.plist(), file);
    ASSERT_TRUE(defaults.set("swap_api_url", "https://localhost:8443"));
    Settings apiOnly(file, defaults);
    EXPECT_EQ(apiOnly.plist()["API URL"], "https://localhost:8443");
    EXPECT_EQ(apiOnly.plist()["Web URL"], "https://www.example.test");
    EXPECT_EQ(apiOnly.serviceHost(3), "localhost:8443");
    EXPECT_EQ(apiOnly.serviceHost(2), "www.quoravel.com") << "the built-in default";
    ASSERT_TRUE(defaults.set("swap_base_url", "https://staging.example.test"));
    Settings both(file, defaults);
    EXPECT_EQ(both.plist()["Web URL"], "https://staging.example.test");
    EXPECT_EQ(both.serviceHost(2), "staging.example.test");
}

TEST(SettingsOverridesTest, bundleConfiguration_holdsAWellFormedScrambleKeyAndTheKeys) {
    const auto& plist = Settings::sharedInstance().plist();
    // The contains check must come first: on a const json object, operator[] with a missing key is
    // undefined behaviour.
    for (const char* key : {"Web URL", "API URL", "Config URL", "Me URL", "App URL Scheme", "Sound Exchange URL", "BuildTime"})
        EXPECT_TRUE(plist.contains(key) && plist[key].is_string()) << key;
    EXPECT_TRUE(plist["Capabilities"].is_array());
    EXPECT_TRUE(Settings::sharedInstance().installStreamScrambleKey());
}

TEST(PropertiesTest, headersDictionaryAndCapabilities) {
    // The missing token, nullopt, is what makes this one logged out. An empty token still counts
    // as logged in, as the last checks show.
    Properties loggedOut(std::nullopt, "", "U", "x86_64", "1.0.0", "iphone", {"a", "b"});
    auto headers = loggedOut.headers();
    EXPECT_FALSE(headers.contains("X-QUORAVEL-ACCESSTOKEN"));
    EXPECT_EQ(headers["X-QUORAVEL-FB-ACCESSTOKEN"], "");
    EXPECT_EQ(headers["X-QUORAVEL-CAPABILITIES"], "a,b");
    EXPECT_FALSE(headers.contains("Accept-Encoding"));
    EXPECT_FALSE(loggedOut.isLoggedIn());
    EXPECT_TRUE(Properties("", "", "U", "d", "v", "iphone", {}).isLoggedIn());
    EXPECT_EQ(Properties("", "", "U", "d", "v", "iphone", {}).headers()["X-QUORAVEL-CAPABILITIES"], "");
}

TEST(AppPropertiesTest, mainMarginTable) {
    // Pairs of side length and expected margin. The margin grows up to 768 and is still 50 at
    // 1024.
    const std::pair<double, double> cases[] = {{320, 20}, {375, 30}, {414, 40}, {768, 50}, {1024, 50}};
    for (auto [side, margin] : cases)
        EXPECT_EQ(AppProperties::mainMargin(side), margin) << side;
}

TEST(AppPropertiesTest, migrationMovesLegacyKeysAndTokenRules) {
    TempDirectory home;
    auto& d = platform::Preferences::standard();
    EXPECT_EQ(AppProperties::loginMethod(), 0u);
    EXPECT_FALSE(AppProperties::currentAccessToken());
    // The first call has to produce an identifier, 32 digits and 4 hyphens, and store it, since
    // the second call must return the same one.
    auto uuid = AppProperties::deviceUUID();
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(AppProperties::deviceUUID(), uuid);
    ASSERT_TRUE(d.set("Login Method", "Facebook"));
    ASSERT_TRUE(d.set("Access Token", "old-token"));
    ASSERT_TRUE(d.set("uuid", "OLD-UUID"));
    ASSERT_TRUE(d.set("Displayed Whats New Before", true));
    // A current token is stored before migrating to show which side wins: the legacy old-token
    // replaces newer. The legacy uuid likewise replaces the identifier generated above.
    AppProperties::setCurrentAccessToken("newer");
    AppProperties::makeBackwardsCompatible();
    // The legacy value is matched by exact case. Facebook is not recognised, so the method stays
    // 0, yet the legacy key is still removed.
    EXPECT_EQ(AppProperties::loginMethod(), 0u) << "case differs: no change";
    EXPECT_FALSE(d.object("Login Method"));
    EXPECT_EQ(AppProperties::currentAccessToken(), "old-token");
    EXPECT_EQ(AppProperties::deviceUUID(), "OLD-UUID");
    EXPECT_TRUE(AppProperties::displayedOnRamp());
    ASSERT_TRUE(d.set("Login Method", "email"));
    // Migration acts again whenever a legacy key is present; this time email is recognised and
    // gives 2.
    AppProperties::makeBackwardsCompatible();
    EXPECT_EQ(AppProperties::loginMethod(), 2u);
    // Clearing with nullopt removes the key, while an empty string is kept as a token. The two
    // must stay distinct because Properties treats them differently.
    AppProperties::setCurrentAccessToken(std::nullopt);
    EXPECT_FALSE(d.object(AppProperties::accessTokenKey));
    AppProperties::setCurrentAccessToken("");
    EXPECT_EQ(AppProperties::currentAccessToken(), "");
}

class ConfigurationRequestTest : public ServiceFixture {
protected:
    ConfigurationRequestTest() { AppProperties::setCurrentAccessToken("t"); }
    std::string configPath() const { return Settings::sharedInstance().plist()["Config URL"]; }
    std::string mePath() const { return Settings::sharedInstance().plist()["Me URL"]; }
    // Counts exact path matches by adding each comparison as 0 or 1.
    std::size_t requestsTo(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    // Each test gets its own Settings, so a response remembered in one test cannot answer another.
    // It copies the shared plist's values so that its request paths agree with configPath().
    Settings settings{Settings::sharedInstance().plist(), platform::Preferences::standard()};
};

TEST_F(ConfigurationRequestTest, response_splitsSwitchesFromConfigAndIsThenAnsweredFromMemory) {
    server.route("GET", configPath(), jsonRoute({{"feature_switches", {{"x", true}}}, {"colour", "red"}}));
    std::optional<json> switches, configs;
    bool done = false;
    settings.requestFeatureSwitchesAsync([&](auto value, auto error) {
        EXPECT_FALSE(error);
        switches = value;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(switches, json({{"x", true}}));
    // There is no wait before the check, so the completion must run inside this call. The
    // feature_switches member is taken out, leaving only colour as configuration.
    settings.requestRemoteConfigsAsync([&](auto value, auto) { configs = value; });
    EXPECT_EQ(configs, json({{"colour", "red"}})) << "answered at once";
    EXPECT_EQ(requestsTo(configPath()), 1u);
}

TEST_F(ConfigurationRequestTest, failuresCallTheCompletionToo) {
    struct Case {
        const char* name;
        LoopbackRoute route;
        long code;
    };
    // The first reply is valid JSON of the wrong shape, an array where an object is needed; the
    // second fails by its status.
    const Case cases[] = {
        {"array", jsonRoute(json::array({1})), 320},
        {"500", jsonRoute({{"error", "x"}}, 500), RestClient::badStatus},
    };
    // Both cases share one Settings, so the second sees its own code only if the first failure was
    // not remembered as an answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", configPath(), c.route);
        std::optional<platform::Error> error;
        bool done = false;
        settings.requestRemoteConfigsAsync([&](auto value, auto e) {
            EXPECT_FALSE(value);
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
    }
    EXPECT_FALSE(settings.configs());
}

TEST_F(ConfigurationRequestTest, loggedInUser_errorObjectBecomesAnErrorAndFailureIsReported) {
    server.route("GET", mePath(), jsonRoute({{"error", {{"type", "AuthError"}, {"message", "expired"}}}}));
    auto restClient = std::make_shared<RestClient>();
    std::optional<platform::Error> error;
    bool done = false;
    Settings::requestLoggedInUserAsync(*restClient, [&](std::shared_ptr<User> user, auto e) {
        EXPECT_FALSE(user);
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The reply's error object supplies the domain through its type, the code is 0, and userInfo
    // is that inner object itself.
    EXPECT_EQ(error->domain, "AuthError");
    EXPECT_EQ(error->code, 0);
    EXPECT_EQ(error->userInfo, json({{"type", "AuthError"}, {"message", "expired"}}));

    server.route("GET", mePath(), jsonRoute({{"error", "x"}}, 503));
    // Without this reset the next wait would end at once on the first reply's flag.
    done = false;
    error.reset();
    Settings::requestLoggedInUserAsync(*restClient, [&](auto user, auto e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(error);
}

} // namespace
} // namespace quoravel::test
