#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quoravel::devsupport {

// A certificate authority and a server certificate it signed for
// "localhost", 127.0.0.1 and ::1, as PEM files in one owner-only folder.
// The authority carries name constraints to those loopback names, so
// whatever trusts it trusts it for nothing else, and its key is thrown away
// once the server certificate is signed. Any thread; blocks on the disk.
struct LoopbackCertificates {
    std::filesystem::path authority;  // the authority's certificate, for clients
    std::filesystem::path chain;      // server certificate then authority
    std::filesystem::path server;     // server certificate alone
    std::filesystem::path privateKey; // the server's key, owner-only

    struct Options {
        std::string organisation = "Quoravel";
        std::string authorityName = "Quoravel Loopback Authority";
        long authorityDays = 3650;
        long serverDays = 825;
    };

    // The files' names under `folder`; nothing is read or made.
    static LoopbackCertificates in(const std::filesystem::path& folder);
    // Makes a fresh pair into `folder` (created, and made owner-only),
    // replacing what is there. An error text when OpenSSL or the disk fails.
    static std::expected<LoopbackCertificates, std::string> make(const std::filesystem::path& folder,
                                                                 const Options& options);

    // Whether the four files exist and the server certificate is readable
    // and valid now and for at least another day.
    bool usable() const;
};

} // namespace quoravel::devsupport
