#pragma once

#include <string>

namespace quoravel::platform::ui {

// The device the program runs on, as the screens ask about it. A settable
// value with defaults (tests set it); main thread.
struct Device {
    std::string model = "Linux";
    std::string name = "Quoravel";
    std::string systemName = "Linux";
    // Dotted version; the default is newer than every version the screens
    // test for, so they take their newest branches.
    std::string systemVersion = "17.0";

    // True when systemVersion >= version, compared number by number
    // ("9.10" > "9.2"); missing numbers count as 0.
    bool systemVersionAtLeast(const std::string& version) const;

    static Device& current();
    static void resetCurrent();
};

} // namespace quoravel::platform::ui
