#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel::platform {

// A 128-bit universally unique identifier. `random()` makes a version-4 UUID
// from the operating system's random source; `string()` is the standard
// 36-character text form in upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
// A value type; any thread (each call reads the random source on its own).
class Uuid {
public:
    static Uuid random();
    // The 8-4-4-4-12 form in either case; no value for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace quoravel::platform
