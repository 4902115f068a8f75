#pragma once

#include "platform/services/Assembly.h"
#include "shell/ShellConfiguration.h"

#include <memory>

namespace quoravel::shell {

// The page scripts' bridge and the handler registrar of runtime pages.
// The ReactBridge is made once (container scope) over one runtime for the
// run: the registrar registers every page's handlers on the bridge its page
// talks to, and replies into a page come back to the bridge that asked.
// The registrar is made per resolution over that bridge. Main thread.
class ReactAssembly : public platform::Assembly {
public:
    explicit ReactAssembly(std::shared_ptr<const ShellConfiguration> configuration) : configuration_(std::move(configuration)) {}
    void assemble(platform::Container& container) override;

private:
    std::shared_ptr<const ShellConfiguration> configuration_;
};

} // namespace quoravel::shell
