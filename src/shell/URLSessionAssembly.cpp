#include "shell/URLSessionAssembly.h"

namespace quoravel::shell {

void URLSessionAssembly::assemble(platform::Container& container) {
    // Ephemeral: the deployment's trust, and no URL cache.
    container.registerFactory<platform::HttpSessionConfiguration>([configuration = configuration_](platform::Container&) {
        auto made = std::make_shared<platform::HttpSessionConfiguration>(configuration->http);
        made->urlCacheUse = platform::UrlCacheUse::None;
        made->urlCache.reset();
        return made;
    });
}

} // namespace quoravel::shell
