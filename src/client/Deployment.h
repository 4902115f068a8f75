#pragma once

#include "platform/foundation/Error.h"
#include "platform/net/HttpSession.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace quoravel {

// Where the service lives when it isn't the built-in deployment: a JSON file
// named by $QUORAVEL_DEPLOYMENT, such as the one the local service writes.
//
//   {"service_hosts": {"appInternal": "127.0.0.1:27120", "api": ..., "web": ..., "mobileWeb": ...},
//    "web_url": "https://localhost:27120", "api_url": "https://127.0.0.1:27120",
//    "loopback_certificate_authority": "/path/authority.pem",
//    "loopback_server_certificate": "/path/server.pem"}
//
// Every member is optional. The authority is trusted for loopback hosts only
// (HttpSessionConfiguration::loopbackCertificateAuthorities); verification is
// never turned off. Stateless reads; any thread; blocks on a small file.
class Deployment {
public:
    static constexpr const char* environmentVariable = "QUORAVEL_DEPLOYMENT";

    // The file $QUORAVEL_DEPLOYMENT names; nothing when the variable is unset
    // or empty, an error when the file is unreadable or malformed (its
    // description names the file and says why). Once settleForThisRun has
    // read it, that reading.
    static platform::Result<std::optional<Deployment>> fromEnvironment();
    // Reads $QUORAVEL_DEPLOYMENT as fromEnvironment does, and, when that
    // succeeds, keeps what was read for every later fromEnvironment of the
    // process: each part of the program then uses the same hosts and
    // certificates, whatever becomes of the file. The program calls it
    // first, and stops when it fails.
    static platform::Result<std::optional<Deployment>> settleForThisRun();
    static platform::Result<Deployment> load(const std::filesystem::path& file);
    static platform::Result<Deployment> fromJson(const nlohmann::json& json, const std::filesystem::path& base);

    // Moves the configuration's service hosts, "Web URL" and "API URL".
    void applyTo(nlohmann::json& configuration) const;
    // Adds the loopback authority (its bytes) to a session configuration.
    void applyTo(platform::HttpSessionConfiguration& configuration) const;

    const std::optional<std::filesystem::path>& loopbackCertificateAuthority() const { return authority_; }
    // The local server's own certificate, for engines that pin a certificate
    // per loopback host (the web views).
    const std::optional<std::filesystem::path>& loopbackServerCertificate() const { return serverCertificate_; }
    // Both as their bytes (PEM), read once as the deployment was read (as
    // regular files only). These are what engines are given, never the
    // files, so that nothing swapped in later is read.
    const std::optional<std::string>& loopbackCertificateAuthorityPem() const { return authorityPem_; }
    const std::optional<std::string>& loopbackServerCertificatePem() const { return serverCertificatePem_; }
    // The configured hosts ("host:port") that are loopback hosts.
    std::vector<std::string> loopbackHosts() const;

private:
    nlohmann::json hosts_ = nlohmann::json::object();
    std::optional<std::string> webUrl_;
    std::optional<std::string> apiUrl_;
    std::optional<std::filesystem::path> authority_;
    std::optional<std::filesystem::path> serverCertificate_;
    std::optional<std::string> authorityPem_;
    std::optional<std::string> serverCertificatePem_;
};

} // namespace quoravel
