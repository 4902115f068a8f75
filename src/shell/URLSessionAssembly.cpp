#include "shell/URLSessionAssembly.h"

namespace quoravel::shell {

void URLSessionAssembly::assemble(platform::Container& container) {
    // Our sessions keep no response cache, so the configuration is only the trust.
    container.registerFactory<platform::HttpSessionConfiguration>([configuration = configuration_](platform::Container&) {
        return std::make_shared<platform::HttpSessionConfiguration>(configuration->http);
    });
}

} // namespace quoravel::shell
