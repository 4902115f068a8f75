#include "Certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quoravel::localservice {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    bool ok = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

Cert makeCertificate(EVP_PKEY* subjectKey, const char* commonName, long days) {
    Cert cert(X509_new());
    if (!cert)
        return nullptr;
    X509_set_version(cert.get(), 2);
    // A random serial: two authorities made on one machine must not clash.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    if (!number)
        return nullptr;
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * days);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quoravel local service"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

// Written to a temporary name and renamed, owner-only from the start.
bool writePem(const std::filesystem::path& path, const std::function<bool(FILE*)>& write) {
    auto temporary = path;
    temporary += ".partial";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        return false;
    }
    bool ok = write(file);
    ok = std::fclose(file) == 0 && ok;
    std::error_code ec;
    if (ok)
        std::filesystem::rename(temporary, path, ec);
    return ok && !ec;
}

bool loadable(const Certificates& c) {
    for (const auto& path : {c.authority, c.chain, c.server, c.privateKey})
        if (!std::filesystem::is_regular_file(path))
            return false;
    FILE* file = std::fopen(c.server.c_str(), "r");
    if (!file)
        return false;
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!cert)
        return false;
    // Renewed a day before it runs out.
    bool fresh = X509_cmp_time(X509_get0_notAfter(cert), nullptr) > 0 &&
                 X509_cmp_timeframe(nullptr, X509_get0_notBefore(cert), X509_get0_notAfter(cert)) == 0;
    time_t tomorrow = time(nullptr) + 24 * 3600;
    fresh = fresh && X509_cmp_time(X509_get0_notAfter(cert), &tomorrow) > 0;
    X509_free(cert);
    return fresh;
}

} // namespace

std::optional<Certificates> Certificates::ensure(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot make " + folder.string() + ": " + ec.message();
        return std::nullopt;
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    Certificates c{folder / "authority.pem", folder / "server-chain.pem", folder / "server.pem",
                   folder / "server-key.pem"};
    if (loadable(c))
        return c;

    Key authorityKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!authorityKey || !serverKey) {
        error = "key generation failed";
        return std::nullopt;
    }
    Cert authority = makeCertificate(authorityKey.get(), "Quoravel Local Service Authority", 3650);
    Cert server = makeCertificate(serverKey.get(), "localhost", 825);
    if (!authority || !server) {
        error = "certificate creation failed";
        return std::nullopt;
    }
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    bool ok = addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
              addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
              addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash") &&
              // Whatever trusts this authority trusts it for loopback names only.
              addExtension(authority.get(), authority.get(), NID_name_constraints,
                           "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,"
                           "permitted;IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF") &&
              X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0;
    X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
    ok = ok && addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature") &&
         addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth") &&
         addExtension(server.get(), authority.get(), NID_subject_alt_name,
                      "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1") &&
         addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid") &&
         X509_sign(server.get(), authorityKey.get(), EVP_sha256()) > 0;
    if (!ok) {
        error = "certificate signing failed";
        return std::nullopt;
    }
    ok = writePem(c.privateKey,
                  [&](FILE* f) {
                      return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
                  }) &&
         writePem(c.authority, [&](FILE* f) { return PEM_write_X509(f, authority.get()) == 1; }) &&
         writePem(c.server, [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; }) &&
         writePem(c.chain, [&](FILE* f) {
             return PEM_write_X509(f, server.get()) == 1 && PEM_write_X509(f, authority.get()) == 1;
         });
    if (!ok) {
        error = "cannot write the certificates into " + folder.string();
        return std::nullopt;
    }
    // The authority's key is not kept: nothing more is ever signed with it.
    return c;
}

} // namespace quoravel::localservice
