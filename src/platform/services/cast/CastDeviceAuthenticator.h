#pragma once

#include "platform/foundation/Error.h"

#include <string>
#include <string_view>

namespace quoravel::platform {

// The receiver's device-authentication challenge. The sender sends a fresh
// nonce; the receiver answers with its device certificate, the
// intermediates up to a configured root, and a signature by the device key
// over the nonce followed by the TLS certificate it presented. A receiver
// that can't do that is not a genuine device, whatever its TLS says.
//
// Any thread; one challenge per object at a time.
class CastDeviceAuthenticator {
public:
    // `rootPem`: one or more PEM certificates, the trust anchors.
    static Result<CastDeviceAuthenticator> make(std::string_view rootPem);

    // The binary payload of a new challenge (for the device-auth namespace).
    std::string challenge();
    // Checks the receiver's answer to the last challenge against the TLS
    // certificate (DER) the connection saw. Any failure is an
    // AuthenticationFailed error saying why.
    Result<void> verify(std::string_view responsePayload, std::string_view peerCertificateDer) const;

private:
    explicit CastDeviceAuthenticator(std::string rootPem) : rootPem_(std::move(rootPem)) {}
    std::string rootPem_;
    std::string nonce_;
};

} // namespace quoravel::platform
