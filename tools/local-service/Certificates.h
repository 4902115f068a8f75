#pragma once

#include "devsupport/LoopbackCertificates.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quoravel::localservice {

// The service's own loopback authority and server certificate, kept in the
// data folder, so a client that trusts the authority once keeps trusting it
// across restarts.
struct Certificates {
    // Loads the files under `folder`, or makes them afresh when any is
    // missing or the server certificate is about to run out. Gives an error
    // text on failure. Blocks on the disk.
    static std::optional<devsupport::LoopbackCertificates> ensure(const std::filesystem::path& folder,
                                                                  std::string& error);
};

} // namespace quoravel::localservice
