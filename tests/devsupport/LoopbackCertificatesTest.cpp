#include "devsupport/LoopbackCertificates.h"

#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

namespace quoravel::devsupport {
namespace {

namespace fs = std::filesystem;

struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, CertFree>;

Cert readCertificate(const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return nullptr;
    Cert cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return cert;
}

// Whether `server` verifies against `authority` alone for `name` (a host
// name or an IP literal), as a TLS client checks it.
bool verifiesFor(const LoopbackCertificates& files, const std::string& name) {
    Cert authority = readCertificate(files.authority);
    Cert server = readCertificate(files.server);
    if (!authority || !server)
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    X509_STORE_add_cert(store.get(), authority.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                             &X509_STORE_CTX_free);
    X509_STORE_CTX_init(context.get(), store.get(), server.get(), nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    return X509_verify_cert(context.get()) == 1;
}

class LoopbackCertificatesTest : public ::testing::Test {
protected:
    test::TempDirectory temp;
    fs::path folder = temp / "tls";
    LoopbackCertificates::Options options{.organisation = "Quoravel tests", .authorityName = "Tests"};
};

TEST_F(LoopbackCertificatesTest, make_serverVerifiesForLoopbackNamesOnly_andTheAuthorityIsConstrainedToThem) {
    auto made = LoopbackCertificates::make(folder, options);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->usable());
    for (const char* loopback : {"localhost", "127.0.0.1", "::1"})
        EXPECT_TRUE(verifiesFor(*made, loopback)) << loopback;
    for (const char* other : {"example.com", "10.0.0.1", "127.0.0.2"})
        EXPECT_FALSE(verifiesFor(*made, other)) << other;

    // What trusts the authority trusts it for loopback names only, whatever
    // else might one day be signed with it.
    Cert authority = readCertificate(made->authority);
    ASSERT_TRUE(authority);
    int index = X509_get_ext_by_NID(authority.get(), NID_name_constraints, -1);
    ASSERT_GE(index, 0) << "the authority carries no name constraints";
    EXPECT_TRUE(X509_EXTENSION_get_critical(X509_get_ext(authority.get(), index)));
    std::unique_ptr<NAME_CONSTRAINTS, decltype(&NAME_CONSTRAINTS_free)> constraints(
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(authority.get(), NID_name_constraints, nullptr, nullptr)),
        &NAME_CONSTRAINTS_free);
    ASSERT_TRUE(constraints);
    EXPECT_EQ(sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees), 3);
    EXPECT_EQ(constraints->excludedSubtrees, nullptr);
}

TEST_F(LoopbackCertificatesTest, make_keepsNoAuthorityKey_andWritesOwnerOnly) {
    auto made = LoopbackCertificates::make(folder, options);
    ASSERT_TRUE(made) << made.error();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"authority.pem", "server-chain.pem", "server.pem", "server-key.pem"}));
    using fs::perms;
    EXPECT_EQ(fs::status(folder).permissions() & perms::all, perms::owner_all);
    for (const auto& name : names)
        EXPECT_EQ(fs::status(folder / name).permissions() & perms::all, perms::owner_read | perms::owner_write) << name;
    // The one private key is the server's: it matches the server certificate.
    FILE* file = std::fopen(made->privateKey.c_str(), "r");
    ASSERT_TRUE(file);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    std::fclose(file);
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(readCertificate(made->server).get(), key.get()), 1);
    EXPECT_NE(X509_check_private_key(readCertificate(made->authority).get(), key.get()), 1);
}

TEST_F(LoopbackCertificatesTest, usable_onlyWhenEveryFileIsThereAndTheServerCertificateHasADayLeft) {
    struct Case {
        const char* name;
        long serverDays;
        std::function<void(const LoopbackCertificates&)> spoil;
        bool usable;
    };
    const Case cases[] = {
        {"fresh", 30, [](const LoopbackCertificates&) {}, true},
        {"chain missing", 30, [](const LoopbackCertificates& c) { fs::remove(c.chain); }, false},
        {"key missing", 30, [](const LoopbackCertificates& c) { fs::remove(c.privateKey); }, false},
        {"server certificate garbled", 30, [](const LoopbackCertificates& c) { std::ofstream(c.server) << "x"; },
         false},
        {"runs out within a day", 0, [](const LoopbackCertificates&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto caseOptions = options;
        caseOptions.serverDays = c.serverDays;
        auto made = LoopbackCertificates::make(folder / c.name, caseOptions);
        ASSERT_TRUE(made) << made.error();
        c.spoil(*made);
        EXPECT_EQ(LoopbackCertificates::in(folder / c.name).usable(), c.usable);
    }
}

TEST_F(LoopbackCertificatesTest, make_whereNoFolderCanBe_givesAnError) {
    std::ofstream(temp / "plain-file") << "x";
    auto made = LoopbackCertificates::make(temp / "plain-file" / "tls", options);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("plain-file"), std::string::npos) << made.error();
}

} // namespace
} // namespace quoravel::devsupport
