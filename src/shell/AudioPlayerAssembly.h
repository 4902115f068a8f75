#pragma once

#include "platform/services/Assembly.h"
#include "shell/ShellConfiguration.h"

#include <memory>

namespace quoravel::shell {

// The local audio engine: the preferences persister (per resolution), the
// media engine (container scope, one engine for the run: the route picker
// works on it)
// and the AudioPlayer over it (container scope), and the output-device
// routes of a libmpv engine (container scope; none over another). Main
// thread.
class AudioPlayerAssembly : public platform::Assembly {
public:
    explicit AudioPlayerAssembly(std::shared_ptr<const ShellConfiguration> configuration) : configuration_(std::move(configuration)) {}
    void assemble(platform::Container& container) override;

private:
    std::shared_ptr<const ShellConfiguration> configuration_;
};

} // namespace quoravel::shell
