#include "shell/ShellConfiguration.h"

#include "client/Settings.h"
#include "platform/foundation/Bundle.h"

namespace quoravel::shell {

ShellConfiguration ShellConfiguration::forProgram() {
    ShellConfiguration configuration;
    const auto& plist = Settings::sharedPlist();
    if (auto authority = plist.find("Local Certificate Authority");
        authority != plist.end() && authority->is_string() && !authority->get<std::string>().empty()) {
        std::filesystem::path path = authority->get<std::string>();
        if (path.is_relative())
            path = platform::Bundle::resourcesDirectory() / path;
        configuration.http.additionalCertificateAuthorities = path;
    }
    if (auto plain = plist.find("Plain HTTP To Loopback"); plain != plist.end() && plain->is_boolean() && plain->get<bool>())
        configuration.http.plainHttp = platform::PlainHttp::LoopbackOnly;
    configuration.nowPlayingBus = NowPlayingBus::Publish;
    configuration.networkMonitor = NetworkMonitor::FollowSystem;
    configuration.outsideOpener = OutsideOpener::Desktop;
    return configuration;
}

} // namespace quoravel::shell
