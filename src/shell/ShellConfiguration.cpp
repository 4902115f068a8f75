#include "shell/ShellConfiguration.h"

#include "client/Deployment.h"
#include "platform/media/MpvMediaPlayer.h"

#include <cstdlib>
#include <string_view>

namespace quoravel::shell {

ShellConfiguration ShellConfiguration::forProgram() {
    ShellConfiguration configuration;
    // A deployment named for this run ($QUORAVEL_DEPLOYMENT, say the local
    // service's) brings an authority for loopback hosts only, as the bytes
    // read with it. libmpv takes one authority for every host: the local
    // authority is limited to loopback names by its own constraints, and a
    // local deployment streams from loopback.
    if (auto deployment = Deployment::fromEnvironment(); deployment && *deployment) {
        (*deployment)->applyTo(configuration.http);
        if (const auto& authority = (*deployment)->loopbackCertificateAuthorityPem(); authority && !authority->empty())
            configuration.makeMediaPlayer = [authority = *authority] {
                platform::MpvMediaPlayer::Options options;
                options.tlsCaPem = authority;
                return std::static_pointer_cast<platform::MediaPlayer>(platform::MpvMediaPlayer::create(options));
            };
    }
    configuration.nowPlayingBus = NowPlayingBus::Publish;
    configuration.networkMonitor = NetworkMonitor::FollowSystem;
    configuration.outsideOpener = OutsideOpener::Desktop;
    if (const char* localPush = std::getenv(localPushBridgeVariable); localPush && std::string_view(localPush) == "1")
        configuration.localPushBridge = platform::LocalPushBridge::Options{};
    return configuration;
}

} // namespace quoravel::shell
