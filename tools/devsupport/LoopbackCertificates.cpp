/*
 * Creates two P-256 key pairs, signs an authority certificate and a localhost certificate with the
 * authority's key, and stores the results as PEM files. The path names come from one place, so the
 * set that is written and the set that is later checked are the same four files. Both certificates
 * start out unsigned with only a subject, dates and key; issuer and extensions follow, and the
 * signature comes last because it covers everything before it. The OpenSSL objects are held by
 * owning pointers, so an early return releases them.
 */
#include "devsupport/LoopbackCertificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace quoravel::devsupport {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds one extension from OpenSSL's configuration text and appends it. The context carries both
// certificates because "hash" is computed from the subject's public key and "keyid" is taken from
// the issuer, so the key must be set before this is called.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
    bool ok = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

// Appends one UTF-8 entry to the name. OpenSSL limits both O and CN to 64 characters, so a longer
// value fails here and ends the whole creation.
bool addName(X509_NAME* name, const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                      -1, -1, 0) == 1;
}

// Gives a certificate without issuer, extensions or signature, or null on failure; the caller must
// add those before it is of use.
Cert makeCertificate(EVP_PKEY* subjectKey, const std::string& organisation, const std::string& commonName, long days) {
    Cert cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the first version that may carry extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return nullptr;
    // A random serial: two authorities made on one machine must not clash.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    // With the top bit clear, the DER integer needs no leading zero byte and stays within 16
    // bytes: a first byte of 0xf3 becomes 0x73.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), &BN_free);
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())))
        return nullptr;
    // Starting an hour back lets a client whose clock runs slightly behind accept a certificate
    // made just now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Counted from now, not from the start above: 825 days is 71,280,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * days);
    // This name belongs to the certificate, so entries added to it change the certificate directly
    // and it is not freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_set_pubkey(cert.get(), subjectKey) != 1 || !addName(name, "O", organisation) ||
        !addName(name, "CN", commonName))
        return nullptr;
    return cert;
}

// Written to a temporary name and renamed, owner-only from the start.
bool writePem(const std::filesystem::path& path, const std::function<bool(FILE*)>& write) {
    // The temporary file lies beside its target, so the rename stays on one filesystem and
    // replaces the old file in one step; a reader never meets half a PEM.
    auto temporary = path;
    temporary += ".partial";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    FILE* file = ::fdopen(fd, "w");
    // Once fdopen succeeds, the stream owns the descriptor and fclose closes it; only this failure
    // path closes it by hand.
    if (!file) {
        ::close(fd);
        return false;
    }
    bool ok = write(file);
    // fclose stands first so that it runs even after a failed write. Its result counts because
    // buffered bytes may reach a full disk only now.
    ok = std::fclose(file) == 0 && ok;
    std::error_code ec;
    if (ok)
        std::filesystem::rename(temporary, path, ec);
    else
        std::filesystem::remove(temporary, ec);
    return ok && !ec;
}

} // namespace

LoopbackCertificates LoopbackCertificates::in(const std::filesystem::path& folder) {
    // The values follow the order in which the struct declares its paths; as all have one type, a
    // swap would still compile.
    return {folder / "authority.pem", folder / "server-chain.pem", folder / "server.pem", folder / "server-key.pem"};
}

bool LoopbackCertificates::usable() const {
    for (const auto& path : {authority, chain, server, privateKey})
        if (!std::filesystem::is_regular_file(path))
            return false;
    FILE* file = std::fopen(server.c_str(), "r");
    if (!file)
        return false;
    Cert cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!cert)
        return false;
    // Renewed a day before it runs out.
    time_t tomorrow = std::time(nullptr) + 24 * 3600;
    // The first test needs the present to lie within the validity period. The second is above zero
    // only when the expiry is later than tomorrow; OpenSSL gives 0 for a time it cannot read,
    // which therefore counts as unusable.
    return X509_cmp_timeframe(nullptr, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())) == 0 &&
           X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) > 0;
}

std::expected<LoopbackCertificates, std::string> LoopbackCertificates::make(const std::filesystem::path& folder,
                                                                            const Options& options) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // An existing folder keeps its old mode through create_directories, so the mode is set
    // explicitly, before any key is written.
    if (!ec)
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
    if (ec)
        return std::unexpected("cannot make " + folder.string() + " owner-only: " + ec.message());
    auto files = in(folder);

    Key authorityKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!authorityKey || !serverKey)
        return std::unexpected(std::string("key generation failed"));
    Cert authority = makeCertificate(authorityKey.get(), options.organisation, options.authorityName,
                                     options.authorityDays);
    Cert server = makeCertificate(serverKey.get(), options.organisation, "localhost", options.serverDays);
    if (!authority || !server)
        return std::unexpected(std::string("certificate creation failed"));
    // Issuer and subject are the same, which makes this a self-signed root.
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    // pathlen:0 lets the authority sign end certificates but no further authority. The chain stops
    // at the first extension that fails, so the signature is made only over a complete set.
    bool ok = addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
              addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
              addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash") &&
              // Whatever trusts this authority trusts it for loopback names only.
              addExtension(authority.get(), authority.get(), NID_name_constraints,
                           "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,"
                           "permitted;IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF") &&
              X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0;
    // Clients link the two certificates by this name, so it must equal the authority's subject.
    X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
    // Each alternative name lies inside the authority's name constraints; one added outside them
    // would make clients refuse the certificate. "keyid" copies the authority's subject key
    // identifier, which must be there by now.
    ok = ok && addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature") &&
         addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth") &&
         addExtension(server.get(), authority.get(), NID_subject_alt_name,
                      "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1") &&
         addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid") &&
         X509_sign(server.get(), authorityKey.get(), EVP_sha256()) > 0;
    if (!ok)
        return std::unexpected(std::string("certificate signing failed"));
    // The authority's key goes with this scope: nothing more is ever signed
    // with it, so a stolen folder cannot mint certificates.
    ok = writePem(files.privateKey,
                  [&](FILE* f) {
                      // No cipher is given, so the key is stored unencrypted and loads without a
                      // passphrase; the file's mode is what protects it.
                      return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
                  }) &&
         writePem(files.authority, [&](FILE* f) { return PEM_write_X509(f, authority.get()) == 1; }) &&
         writePem(files.server, [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; }) &&
         writePem(files.chain, [&](FILE* f) {
             // The server's certificate comes first, as TLS servers expect the leaf at the head of
             // a chain file.
             return PEM_write_X509(f, server.get()) == 1 && PEM_write_X509(f, authority.get()) == 1;
         });
    if (!ok)
        return std::unexpected("cannot write the certificates into " + folder.string());
    return files;
}

} // namespace quoravel::devsupport
