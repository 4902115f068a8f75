#pragma once

#include <cstdint>
#include <string>

namespace quoravel::platform {

// Capability bits as receivers announce them ("ca" in their DNS-SD TXT record).
enum class CastCapability : std::uint32_t {
    VideoOut = 1,
    VideoIn = 2,
    AudioOut = 4,
    AudioIn = 8,
    MultizoneGroup = 32,
};

// A receiver on the network: where it is and what it says about itself.
// A plain value, any thread. Two receivers are equal when their device ids
// are: a receiver whose address or name changed is still the same receiver.
struct CastReceiver {
    static constexpr std::uint16_t defaultPort = 8009;

    // Stable across restarts and address changes; the key of its pinned certificate.
    std::string deviceId;
    std::string friendlyName;
    std::string modelName;
    std::string host;
    std::uint16_t port = defaultPort;
    std::uint32_t capabilities = 0;

    bool hasCapability(CastCapability capability) const {
        return (capabilities & static_cast<std::uint32_t>(capability)) != 0;
    }
    // True when the receiver has a display; audio-only receivers have not.
    bool hasVideoOutput() const { return hasCapability(CastCapability::VideoOut); }
    // Every field equal, for change reports.
    bool sameDetails(const CastReceiver& other) const {
        return deviceId == other.deviceId && friendlyName == other.friendlyName && modelName == other.modelName &&
               host == other.host && port == other.port && capabilities == other.capabilities;
    }

    friend bool operator==(const CastReceiver& a, const CastReceiver& b) { return a.deviceId == b.deviceId; }
};

} // namespace quoravel::platform
