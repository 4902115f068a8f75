#pragma once

#include <filesystem>

namespace quoravel::test {

// A certificate chain and its private key, as PEM files.
struct TlsIdentity {
    std::filesystem::path certificateChain;
    std::filesystem::path privateKey;
};

// A test certificate authority (limited to loopback names, its key thrown
// away) and a server certificate it signed for "localhost", 127.0.0.1 and
// ::1, made at run time the first time a test asks, kept in an owner-only
// temp folder of this test process and removed at exit. Nothing is checked
// in. Safe to reach from any thread.
class TestCertificates {
public:
    static const TestCertificates& shared();

    // The authority's certificate, for HttpSessionConfiguration.
    const std::filesystem::path& authorityCertificate() const { return authority_; }
    // What an HTTPS LoopbackServer serves.
    const TlsIdentity& localhostIdentity() const { return localhost_; }

    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

private:
    TestCertificates();

    std::filesystem::path folder_;
    std::filesystem::path authority_;
    TlsIdentity localhost_;
};

} // namespace quoravel::test
