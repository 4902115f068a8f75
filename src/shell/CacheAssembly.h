#pragma once

#include "platform/services/Assembly.h"
#include "shell/ShellConfiguration.h"

#include <memory>

namespace quoravel::shell {

// The streaming cache: the open segments, the DataCache under
// Documents/DEFAULT_DATA_CACHE/ and the DownloadManager (container scope),
// the data factory, the purger and the loader factory (per resolution).
// A cache folder that can't be made fails the DataCache's resolution (and
// only it); see UIAssembly for what the debug screens do then. Main thread.
class CacheAssembly : public platform::Assembly {
public:
    explicit CacheAssembly(std::shared_ptr<const ShellConfiguration> configuration) : configuration_(std::move(configuration)) {}
    void assemble(platform::Container& container) override;

private:
    std::shared_ptr<const ShellConfiguration> configuration_;
};

} // namespace quoravel::shell
