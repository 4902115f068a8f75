#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quoravel::platform {

class Preferences;

// Receivers' TLS certificates pinned on first use. The first connection to
// a device id stores the SHA-256 of its certificate (DER) in preferences;
// every later connection must present the same certificate.
//
// Main thread only, like Preferences. Holds the preferences by reference:
// they must outlive the store (Preferences::standard() instances do).
class CastTrustStore {
public:
    // The preferences key: a dictionary from device id to the pinned
    // certificate's SHA-256, lowercase hex.
    static constexpr const char* preferencesKey = "CastReceiverCertificatePins";

    enum class Verdict { PinnedNow, Matched, Mismatch };

    explicit CastTrustStore(Preferences& preferences);

    // Matched or Mismatch when the device has a pin; else pins the
    // certificate and gives PinnedNow. A pin the preferences refuse is an
    // error (the connection should not go on unpinned silently).
    Result<Verdict> verifyOrPin(const std::string& deviceId, std::string_view certificateDer);
    // Matched, Mismatch, or nothing when the device has no pin; never writes.
    std::optional<Verdict> verify(const std::string& deviceId, std::string_view certificateDer) const;
    std::optional<std::string> pin(const std::string& deviceId) const;
    // Forgets the device's pin (a receiver reset by its owner).
    void forget(const std::string& deviceId);

    static std::string fingerprint(std::string_view certificateDer);

private:
    Preferences& preferences_;
};

} // namespace quoravel::platform
