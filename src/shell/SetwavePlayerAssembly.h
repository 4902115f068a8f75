#pragma once

#include "platform/services/Assembly.h"
#include "shell/ShellConfiguration.h"

#include <memory>

namespace quoravel::shell {

// The player controller and what it is made of: the listen reporter, the
// local player and the facade (per resolution; each made once, inside the
// resolution of the controller), the queue, the SetwavePlayer and the
// SetwavePlayerManager (container scope). Making the controller lets the
// facade end the cast connection when it stops casting. Main thread.
class SetwavePlayerAssembly : public platform::Assembly {
public:
    explicit SetwavePlayerAssembly(std::shared_ptr<const ShellConfiguration> configuration) : configuration_(std::move(configuration)) {}
    void assemble(platform::Container& container) override;

private:
    std::shared_ptr<const ShellConfiguration> configuration_;
};

} // namespace quoravel::shell
