#pragma once

#include "platform/services/Assembly.h"
#include "shell/ShellConfiguration.h"

#include <memory>

namespace quoravel::shell {

// The push-notifications service. Registers what the configuration's
// pending services register (nothing until that service lands). Main
// thread.
class PushNotificationsAssembly : public platform::Assembly {
public:
    explicit PushNotificationsAssembly(std::shared_ptr<const ShellConfiguration> configuration) : configuration_(std::move(configuration)) {}
    void assemble(platform::Container& container) override;

private:
    std::shared_ptr<const ShellConfiguration> configuration_;
};

} // namespace quoravel::shell
