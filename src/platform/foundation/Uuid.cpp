/*
 * Fills sixteen bytes from the kernel or from text, and prints them back as text. Parsing and
 * printing agree on where the dashes fall, so printing a parsed text gives the same text in upper
 * case.
 */
#include "platform/foundation/Uuid.h"

#include "platform/foundation/Error.h"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace quoravel::platform {

Uuid Uuid::random() {
    Uuid uuid;
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each turn asks for the remainder, written
    // after what is already filled.
    while (filled < uuid.bytes_.size()) {
        ssize_t n = ::getrandom(uuid.bytes_.data() + filled, uuid.bytes_.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Identifiers that may repeat would mix up stored data; there is
            // no sound way to go on without a random source.
            fatalError(std::string("Uuid: no random source: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    // Only the top bits are replaced: 0xAB here becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    // That leaves 122 random bits.
    uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);  // version 4
    uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The groups between dashes have even lengths, so a pair of digits never straddles a dash
        // and i + 1 stays within the 36 characters.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        int hi = hex(text[i]);
        int lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "E6" gives 14 * 16 + 6 = 230; the 32 digits fill exactly 16 bytes.
        uuid.bytes_[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return uuid;
}

std::string Uuid::string() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHex[bytes_[i] >> 4];
        out += kHex[bytes_[i] & 0x0F];
    }
    return out;
}

} // namespace quoravel::platform
