/*
 * Remembers which certificate each device showed first and compares later ones with it. The pins
 * live in one preferences dictionary, from device id to fingerprint text, and each change reads
 * that dictionary, edits it and writes it back whole. verify() only compares, while verifyOrPin()
 * also stores a pin for a device that has none.
 */
#include "platform/services/cast/CastTrustStore.h"

#include "platform/foundation/Preferences.h"

#include <openssl/evp.h>

namespace quoravel::platform {

CastTrustStore::CastTrustStore(Preferences& preferences) : preferences_(preferences) {}

// Gives the SHA-256 digest as lowercase hex, 32 bytes becoming 64 characters; the byte 0xA7
// becomes "a7". Stored pins are compared as text, so another format would make existing pins
// mismatch.
std::string CastTrustStore::fingerprint(std::string_view certificateDer) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(certificateDer.data(), certificateDer.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        fatalError("SHA-256 unavailable");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0xF]);
    }
    return text;
}

std::optional<std::string> CastTrustStore::pin(const std::string& deviceId) const {
    auto pins = preferences_.dictionary(preferencesKey);
    if (!pins)
        return std::nullopt;
    auto it = pins->find(deviceId);
    if (it == pins->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<CastTrustStore::Verdict> CastTrustStore::verify(const std::string& deviceId,
                                                               std::string_view certificateDer) const {
    auto stored = pin(deviceId);
    if (!stored)
        return std::nullopt;
    // No pin and a wrong pin are kept apart: the first returned nullopt above, the second is a
    // Mismatch.
    return *stored == fingerprint(certificateDer) ? Verdict::Matched : Verdict::Mismatch;
}

Result<CastTrustStore::Verdict> CastTrustStore::verifyOrPin(const std::string& deviceId,
                                                            std::string_view certificateDer) {
    // A mismatch returns here too, so an existing pin is not overwritten; forget() is what clears
    // it.
    if (auto verdict = verify(deviceId, certificateDer))
        return *verdict;
    auto pins = preferences_.dictionary(preferencesKey).value_or(nlohmann::json::object());
    pins[deviceId] = fingerprint(certificateDer);
    auto written = preferences_.set(preferencesKey, pins);
    // A failed disk write keeps the pin in memory for the next write; only
    // a pin that was not taken at all stops the connection.
    if (!written && !pin(deviceId))
        return std::unexpected(written.error());
    return Verdict::PinnedNow;
}

void CastTrustStore::forget(const std::string& deviceId) {
    auto pins = preferences_.dictionary(preferencesKey);
    if (!pins || !pins->contains(deviceId))
        return;
    pins->erase(deviceId);
    (void)preferences_.set(preferencesKey, *pins);
}

} // namespace quoravel::platform
