/*
 * Checks a key text and keeps the one key that the whole process shares.
 */
#include "records/StreamScrambleKey.h"

#include <optional>

namespace quoravel {

namespace {
// A function-local static is built on first use, so callers do not depend on the order in which
// other statics are initialised.
std::optional<StreamScrambleKey>& slot() {
    static std::optional<StreamScrambleKey> key;
    return key;
}
} // namespace

platform::Result<StreamScrambleKey> StreamScrambleKey::fromText(std::string_view text) {
    bool wellFormed = text.size() == length;
    for (char c : text)
        wellFormed = wellFormed && c >= 'A' && c <= 'Z';
    if (!wellFormed)
        return platform::makeError("com.quoravel.Configuration", 1,
                                   "the stream scramble key must be exactly 53 upper-case letters A-Z");
    StreamScrambleKey key;
    // Reached only with exactly 53 characters, so text[i] stays in range.
    for (std::size_t i = 0; i < length; ++i)
        key.key_[i] = text[i];
    return key;
}

platform::Result<void> StreamScrambleKey::install(std::string_view text) {
    auto key = fromText(text);
    // A refused text returns before the slot is touched, so an earlier key stays in force.
    if (!key)
        return std::unexpected(key.error());
    slot() = *key;
    return {};
}

bool StreamScrambleKey::isInstalled() { return slot().has_value(); }

const StreamScrambleKey& StreamScrambleKey::installed() {
    if (!slot())
        platform::fatalError("Stream scramble key not installed");
    return *slot();
}

} // namespace quoravel
