#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quoravel::localservice {

// The service's own certificate authority and the server certificate it
// signed for 127.0.0.1, ::1 and "localhost". Made with OpenSSL the first
// time the service starts and kept in the data folder, owner-only, so a
// client that trusts the authority once keeps trusting it across restarts.
struct Certificates {
    std::filesystem::path authority;   // the CA certificate (PEM), for clients
    std::filesystem::path chain;       // server certificate then CA (PEM)
    std::filesystem::path server;      // server certificate alone (PEM)
    std::filesystem::path privateKey;  // the server's key (PEM), owner-only

    // Loads the files under `folder`, or makes them when any is missing.
    // Gives an error text on failure. Blocks on the disk.
    static std::optional<Certificates> ensure(const std::filesystem::path& folder, std::string& error);
};

} // namespace quoravel::localservice
