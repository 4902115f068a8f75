#include "platform/services/cast/CastDeviceAuthenticator.h"

#include "platform/services/cast/CastEnvelope.h"

#include "src/platform/services/cast/CastWire.pb.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace quoravel::platform {

namespace {

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* s) const { X509_STORE_CTX_free(s); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Cert = std::unique_ptr<X509, X509Free>;

std::unexpected<Error> authError(std::string why) {
    return std::unexpected(makeCastError(CastErrorCode::AuthenticationFailed, "device authentication: " + why));
}

Cert fromDer(std::string_view der) {
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Loads every certificate of `pem` into `store`; how many were added.
int addRoots(X509_STORE* store, std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    int count = 0;
    while (bio) {
        Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        if (X509_STORE_add_cert(store, cert.get()) == 1)
            ++count;
    }
    return count;
}

} // namespace

Result<CastDeviceAuthenticator> CastDeviceAuthenticator::make(std::string_view rootPem) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || addRoots(store.get(), rootPem) == 0)
        return authError("the configured root holds no certificate");
    return CastDeviceAuthenticator(std::string(rootPem));
}

std::string CastDeviceAuthenticator::challenge() {
    nonce_.assign(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce_.data()), static_cast<int>(nonce_.size())) != 1)
        fatalError("no random bytes for the cast challenge");
    castwire::DeviceAuthMessage message;
    auto* challenge = message.mutable_challenge();
    challenge->set_signature_algorithm(castwire::RSASSA_PKCS1v15);
    challenge->set_hash_algorithm(castwire::SHA256);
    challenge->set_sender_nonce(nonce_);
    return message.SerializeAsString();
}

Result<void> CastDeviceAuthenticator::verify(std::string_view responsePayload, std::string_view peerCertificateDer) const {
    if (nonce_.empty())
        return authError("no challenge was sent");
    castwire::DeviceAuthMessage message;
    if (!message.ParseFromArray(responsePayload.data(), static_cast<int>(responsePayload.size())))
        return authError("the answer does not parse");
    if (message.has_error())
        return authError("the receiver answered with error " + std::to_string(message.error().error_type()));
    if (!message.has_response())
        return authError("the answer holds no response");
    const auto& response = message.response();
    if (response.sender_nonce() != nonce_)
        return authError("the answer is not for this challenge");
    if (response.signature_algorithm() != castwire::RSASSA_PKCS1v15)
        return authError("unsupported signature algorithm");

    Cert device = fromDer(response.client_auth_certificate());
    if (!device)
        return authError("the device certificate does not parse");
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    for (const auto& der : response.intermediate_certificate()) {
        Cert cert = fromDer(der);
        if (!cert)
            return authError("an intermediate certificate does not parse");
        sk_X509_push(intermediates.get(), cert.release());
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    addRoots(store.get(), rootPem_);
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), device.get(), intermediates.get()) != 1)
        fatalError("X509 store context");
    if (X509_verify_cert(context.get()) != 1)
        return authError(std::string("the device certificate does not chain to the root: ") +
                         X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));

    EVP_PKEY* key = X509_get0_pubkey(device.get());
    if (!key || EVP_PKEY_base_id(key) != EVP_PKEY_RSA)
        return authError("the device key is not RSA");
    std::string signedData = response.sender_nonce();
    signedData.append(peerCertificateDer);
    const EVP_MD* digest = response.hash_algorithm() == castwire::SHA256 ? EVP_sha256() : EVP_sha1();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, digest, nullptr, key) != 1)
        return authError("cannot verify with the device key");
    const auto& signature = response.signature();
    if (EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signedData.data()), signedData.size()) != 1)
        return authError("the signature does not match this connection");
    return {};
}

} // namespace quoravel::platform
