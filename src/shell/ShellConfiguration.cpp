#include "shell/ShellConfiguration.h"

#include "client/Deployment.h"
#include "platform/media/MpvMediaPlayer.h"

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
    // A deployment named for this run ($QUORAVEL_DEPLOYMENT, say the local
    // service's) brings an authority for loopback hosts only. libmpv takes
    // one authority file for every host: the local authority is limited to
    // loopback names by its own constraints, and a local deployment streams
    // from loopback.
    if (auto deployment = Deployment::fromEnvironment(); deployment && *deployment) {
        (*deployment)->applyTo(configuration.http);
        if (auto authority = (*deployment)->loopbackCertificateAuthority())
            configuration.makeMediaPlayer = [authority = authority->string()] {
                platform::MpvMediaPlayer::Options options;
                options.tlsCaFile = authority;
                return std::static_pointer_cast<platform::MediaPlayer>(platform::MpvMediaPlayer::create(options));
            };
    }
    configuration.nowPlayingBus = NowPlayingBus::Publish;
    configuration.networkMonitor = NetworkMonitor::FollowSystem;
    configuration.outsideOpener = OutsideOpener::Desktop;
    return configuration;
}

} // namespace quoravel::shell
