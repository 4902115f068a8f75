#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quoravel::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

Cert makeCertificate(EVP_PKEY* subjectKey, const char* commonName, long serial) {
    Cert cert(X509_new());
    require(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quoravel tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

void writePem(const std::filesystem::path& path, const std::function<bool(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    require(file != nullptr, "open for writing");
    bool ok = write(file);
    ok = std::fclose(file) == 0 && ok;
    require(ok, "write PEM");
}

} // namespace

const TestCertificates& TestCertificates::shared() {
    static TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    folder_ = std::filesystem::temp_directory_path() / ("quoravel-test-certs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    authority_ = folder_ / "authority.pem";
    localhost_ = {folder_ / "localhost-chain.pem", folder_ / "localhost-key.pem"};

    long serial = static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() & 0x7fffffff);

    Key authorityKey = makeKey();
    Cert authority = makeCertificate(authorityKey.get(), "Quoravel Test Authority", serial);
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    require(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0, "sign authority");

    Key serverKey = makeKey();
    Cert server = makeCertificate(serverKey.get(), "localhost", serial + 1);
    X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
    addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), authority.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1");
    addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid");
    require(X509_sign(server.get(), authorityKey.get(), EVP_sha256()) > 0, "sign server");

    writePem(authority_, [&](FILE* f) { return PEM_write_X509(f, authority.get()) == 1; });
    writePem(localhost_.certificateChain, [&](FILE* f) {
        return PEM_write_X509(f, server.get()) == 1 && PEM_write_X509(f, authority.get()) == 1;
    });
    writePem(localhost_.privateKey, [&](FILE* f) {
        return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

} // namespace quoravel::test
