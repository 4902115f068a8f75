/*
 * Converts between bytes and padded Base64 text. Both `encode` overloads run through `encodeRaw`,
 * and both decoders through `decodeInto`, which differ only in the container filled. The reverse
 * table is computed from the alphabet at compile time, so the two directions cannot drift apart.
 * Decoding is strict: a length that is no multiple of four, a space or a line break makes the
 * whole result none.
 */
#include "platform/foundation/Base64.h"

#include <array>

namespace quoravel::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeReverse() {
    std::array<std::int8_t, 256> table{};
    // -1 marks characters outside the alphabet, "=" among them.
    for (auto& v : table)
        v = -1;
    // Stops at 64 to leave out the string's closing null.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kReverse = makeReverse();

// On failure `out` may hold the groups decoded so far; the callers drop it.
template <class Out>
bool decodeInto(std::string_view text, Out& out) {
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // The length is at least four here, so the index is valid.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // "QQ==" has padding 2, so positions 2 and 3 only shift: the group is 0x410000 and
            // yields the single byte 0x41. In "A===" the "=" at position 1 reaches the table and
            // is refused.
            if (last && j >= 4 - padding) {
                // Only the final quantum may end in "=", and only after its
                // first two characters.
                group <<= 6;
                continue;
            }
            // The cast keeps bytes above 127 from becoming negative indexes.
            std::int8_t v = kReverse[static_cast<unsigned char>(c)];
            if (v < 0)
                return false;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<typename Out::value_type>((group >> 16) & 0xFF));
        if (!last || padding < 2)
            out.push_back(static_cast<typename Out::value_type>((group >> 8) & 0xFF));
        if (!last || padding < 1)
            out.push_back(static_cast<typename Out::value_type>(group & 0xFF));
    }
    return true;
}

std::string encodeRaw(const unsigned char* data, std::size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t g = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(g >> 18) & 63];
        out += kAlphabet[(g >> 12) & 63];
        out += kAlphabet[(g >> 6) & 63];
        out += kAlphabet[g & 63];
    }
    std::size_t rest = size - i;
    // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==",
    // "Ma" becomes "TWE=". The missing low bits stay zero.
    if (rest > 0) {
        std::uint32_t g = std::uint32_t(data[i]) << 16;
        if (rest == 2)
            g |= std::uint32_t(data[i + 1]) << 8;
        out += kAlphabet[(g >> 18) & 63];
        out += kAlphabet[(g >> 12) & 63];
        out += rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

std::string Base64::encode(std::string_view bytes) {
    return encodeRaw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Base64::encode(std::span<const std::uint8_t> bytes) {
    return encodeRaw(bytes.data(), bytes.size());
}

std::optional<std::string> Base64::decode(std::string_view text) {
    std::string out;
    if (!decodeInto(text, out))
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> Base64::decodeBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (!decodeInto(text, out))
        return std::nullopt;
    return out;
}

} // namespace quoravel::platform
