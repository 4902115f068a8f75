#pragma once

#include "platform/services/Assembly.h"
#include "shell/ShellConfiguration.h"

#include <memory>

namespace quoravel::shell {

// The service client and what shares it (container scope): the RestClient,
// the SetwaveFetcher over the process's APICache::shared(), the
// ImageFetcher and an APICache of the container's own under
// Documents/API_CACHE/. Main thread.
class RestClientAssembly : public platform::Assembly {
public:
    explicit RestClientAssembly(std::shared_ptr<const ShellConfiguration> configuration) : configuration_(std::move(configuration)) {}
    void assemble(platform::Container& container) override;

private:
    std::shared_ptr<const ShellConfiguration> configuration_;
};

} // namespace quoravel::shell
