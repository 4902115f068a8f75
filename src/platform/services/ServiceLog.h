#pragma once

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace quoravel::platform {

// The local file in which a stand-in for a hosted service keeps what it was
// asked, one JSON object per line, so nothing the program reports is silently
// dropped. The file lies in "ServiceLogs" under the app's home directory,
// resolved at each append so a test's temporary home gets its own files.
// The folder and the file are readable by their owner only.
// Not thread-safe by itself: each stand-in appends under its own lock.
class ServiceLog {
public:
    explicit ServiceLog(std::string fileName);

    std::filesystem::path path() const;
    // Appends `entry` as one line. A failed write is reported to the caller;
    // the entry is still in the stand-in's memory. Only a regular file is
    // written: a link, FIFO or folder in its place refuses the append.
    Result<void> append(const nlohmann::json& entry) const;

private:
    std::string fileName_;
};

} // namespace quoravel::platform
