#pragma once

#include "platform/foundation/Error.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace quoravel {

// The key with which the service scrambles stream URLs: 53 upper-case
// letters, a value of the deployment read from configuration. Start-up
// installs it once, before any stream info is read; tests install one of
// their own. It is a secret: no operation gives its text back, and errors
// never quote it. Install and use on the main thread.
class StreamScrambleKey {
public:
    static constexpr std::size_t length = 53;

    // Refuses anything but 53 characters A-Z.
    static platform::Result<StreamScrambleKey> fromText(std::string_view text);
    // Validates and installs, replacing any earlier key.
    static platform::Result<void> install(std::string_view text);
    static bool isInstalled();
    // Ends the process when start-up installed none: reading a stream info
    // without the key would silently lose every stream URL.
    static const StreamScrambleKey& installed();

    // The key's character code for the byte at `index` of a text.
    unsigned char codeFor(std::size_t index) const { return static_cast<unsigned char>(key_[index % length]); }

private:
    StreamScrambleKey() = default;
    std::array<char, length> key_{};
};

} // namespace quoravel
