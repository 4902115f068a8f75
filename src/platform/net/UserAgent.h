#pragma once

#include <string>
#include <string_view>

namespace quoravel::platform {

// What the program calls itself to the servers it asks: "<name>/<version>
// (build <build>; Linux <machine>)" from the bundle's Info.plist
// ("CFBundleName", "CFBundleShortVersionString", "CFBundleVersion"), "Quoravel"
// when it names none. Many origins and web firewalls refuse a request that
// names no agent, so every request of the HTTP session and of the media
// engine carries this one, and an origin sees the program and its engine
// alike. Read once, on first use; any thread.
const std::string& programUserAgent();

// The name and version that agent begins with ("Quoravel", "1.0.0"), as a
// web view's agent is given them to add to its own.
struct ProgramProduct {
    std::string name;
    std::string version;
};
const ProgramProduct& programProduct();

// The same, made from the given facts: a product token keeps only the
// characters HTTP allows in a token, a comment drops parentheses,
// backslashes and anything outside printable ASCII.
std::string userAgentOf(std::string_view name, std::string_view version, std::string_view build,
                        std::string_view machine);

} // namespace quoravel::platform
