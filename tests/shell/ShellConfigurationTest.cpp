#include "ShellFixture.h"

#include "platform/foundation/Bundle.h"
#include "shell/ShellConfiguration.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using shell::ShellConfiguration;

class ShellConfigurationTest : public ShellFixture {
protected:
    ShellConfiguration withKeys(const nlohmann::json& keys) {
        auto plist = Settings::sharedInstance().plist();
        for (const auto& [key, value] : keys.items())
            plist[key] = value;
        Settings::sharedInstance().setPlist(plist);
        return ShellConfiguration::forProgram();
    }
};

TEST_F(ShellConfigurationTest, forProgram_readsTheDeploymentsTrust_andNothingElseTurnsItOn) {
    struct Case {
        nlohmann::json keys;
        std::optional<std::filesystem::path> authority;
        platform::PlainHttp plain;
    };
    const auto resources = platform::Bundle::resourcesDirectory();
    const Case cases[] = {
        {nlohmann::json::object(), std::nullopt, platform::PlainHttp::Refused},
        {{{"Local Certificate Authority", "local/ca.pem"}}, resources / "local/ca.pem", platform::PlainHttp::Refused},
        {{{"Local Certificate Authority", "/etc/quoravel/ca.pem"}}, "/etc/quoravel/ca.pem", platform::PlainHttp::Refused},
        {{{"Local Certificate Authority", ""}}, std::nullopt, platform::PlainHttp::Refused},
        {{{"Plain HTTP To Loopback", true}}, std::nullopt, platform::PlainHttp::LoopbackOnly},
        // Only a real boolean turns plain HTTP on.
        {{{"Plain HTTP To Loopback", "YES"}}, std::nullopt, platform::PlainHttp::Refused},
        {{{"Plain HTTP To Loopback", false}}, std::nullopt, platform::PlainHttp::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.dump());
        Settings::sharedInstance().setPlist(saved_);
        auto configuration = withKeys(c.keys);
        EXPECT_EQ(configuration.http.additionalCertificateAuthorities, c.authority);
        EXPECT_EQ(configuration.http.plainHttp, c.plain);
        EXPECT_EQ(configuration.nowPlayingBus, ShellConfiguration::NowPlayingBus::Publish);
        EXPECT_EQ(configuration.outsideOpener, ShellConfiguration::OutsideOpener::Desktop);
    }
}

} // namespace
} // namespace quoravel::test
