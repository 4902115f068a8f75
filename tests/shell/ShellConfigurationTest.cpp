#include "ShellFixture.h"

#include "client/Deployment.h"
#include "shell/ShellConfiguration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quoravel::test {
namespace {

using shell::ShellConfiguration;

class ShellConfigurationTest : public ShellFixture {
protected:
    ~ShellConfigurationTest() override {
        if (hadDeployment_)
            setenv(Deployment::environmentVariable, savedDeployment_.c_str(), 1);
        else
            unsetenv(Deployment::environmentVariable);
    }

    // The program's configuration with these bundle keys and, if given, a
    // deployment file of this content named by the environment.
    ShellConfiguration forProgram(const nlohmann::json& keys, const std::optional<nlohmann::json>& deployment) {
        auto plist = saved_;
        for (const auto& [key, value] : keys.items())
            plist[key] = value;
        Settings::sharedInstance().setPlist(plist);
        if (deployment) {
            auto file = home_ / "deployment.json";
            std::ofstream(file) << deployment->dump();
            setenv(Deployment::environmentVariable, file.c_str(), 1);
        } else {
            unsetenv(Deployment::environmentVariable);
        }
        return ShellConfiguration::forProgram();
    }

    std::filesystem::path authority_ = home_ / "authority.pem";

private:
    const char* previous_ = std::getenv(Deployment::environmentVariable);
    bool hadDeployment_ = previous_ != nullptr;
    std::string savedDeployment_ = previous_ ? previous_ : "";
};

TEST_F(ShellConfigurationTest, forProgram_trustsOnlyTheDeploymentsLoopbackAuthority) {
    std::ofstream(authority_) << "pem";
    // Keys an older bundle may still carry; they must turn nothing on.
    const nlohmann::json olderKeys = {{"Local Certificate Authority", authority_.string()},
                                      {"Plain HTTP To Loopback", true}};
    struct Case {
        const char* name;
        nlohmann::json keys;
        std::optional<nlohmann::json> deployment;
        std::optional<std::filesystem::path> loopbackAuthority;
    };
    const Case cases[] = {
        {"nothing", nlohmann::json::object(), std::nullopt, std::nullopt},
        {"older bundle keys alone", olderKeys, std::nullopt, std::nullopt},
        {"deployment with an authority", nlohmann::json::object(),
         nlohmann::json{{"loopback_certificate_authority", "authority.pem"}}, authority_},
        {"deployment beside older keys", olderKeys, nlohmann::json{{"loopback_certificate_authority", authority_.string()}},
         authority_},
        {"deployment without an authority", olderKeys, nlohmann::json{{"api_url", "https://127.0.0.1:1"}}, std::nullopt},
        {"malformed deployment", olderKeys, nlohmann::json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = forProgram(c.keys, c.deployment);
        EXPECT_EQ(configuration.http.loopbackCertificateAuthorities, c.loopbackAuthority);
        // Never an authority for every host, never plain HTTP.
        EXPECT_FALSE(configuration.http.additionalCertificateAuthorities);
        EXPECT_EQ(configuration.http.plainHttp, platform::PlainHttp::Refused);
        // libmpv gets its own player only to be given the loopback authority.
        EXPECT_EQ(static_cast<bool>(configuration.makeMediaPlayer), c.loopbackAuthority.has_value());
        EXPECT_EQ(configuration.nowPlayingBus, ShellConfiguration::NowPlayingBus::Publish);
        EXPECT_EQ(configuration.outsideOpener, ShellConfiguration::OutsideOpener::Desktop);
    }
}

TEST_F(ShellConfigurationTest, forProgram_localPushBridge_onlyWhenTheSettingIsOne) {
    const char* given = std::getenv(ShellConfiguration::localPushBridgeVariable);
    const std::optional<std::string> before = given ? std::optional<std::string>(given) : std::nullopt;
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    for (const auto& c : {Case{std::nullopt, false}, Case{"0", false}, Case{"", false}, Case{"yes", false},
                          Case{"1", true}}) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.value)
            setenv(ShellConfiguration::localPushBridgeVariable, c.value->c_str(), 1);
        else
            unsetenv(ShellConfiguration::localPushBridgeVariable);
        auto configuration = forProgram(nlohmann::json::object(), std::nullopt);
        ASSERT_EQ(configuration.localPushBridge.has_value(), c.on);
        if (c.on) {
            EXPECT_FALSE(configuration.localPushBridge->busAddress) << "the session bus";
            EXPECT_EQ(configuration.localPushBridge->applicationId, "com.quoravel.player");
        }
    }
    if (before)
        setenv(ShellConfiguration::localPushBridgeVariable, before->c_str(), 1);
    else
        unsetenv(ShellConfiguration::localPushBridgeVariable);
    EXPECT_FALSE(ShellConfiguration().localPushBridge) << "off unless asked for";
}

} // namespace
} // namespace quoravel::test
