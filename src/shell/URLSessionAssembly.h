#pragma once

#include "platform/services/Assembly.h"
#include "shell/ShellConfiguration.h"

#include <memory>

namespace quoravel::shell {

// The HTTP session setup of the streaming cache's downloads (per
// resolution): the configuration's trust, no response cache. Main thread.
class URLSessionAssembly : public platform::Assembly {
public:
    explicit URLSessionAssembly(std::shared_ptr<const ShellConfiguration> configuration) : configuration_(std::move(configuration)) {}
    void assemble(platform::Container& container) override;

private:
    std::shared_ptr<const ShellConfiguration> configuration_;
};

} // namespace quoravel::shell
