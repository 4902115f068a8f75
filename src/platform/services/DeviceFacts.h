#pragma once

#include <optional>
#include <string>

namespace quoravel::platform {

// The kinds of cellular radio a connection may use.
enum class RadioAccessTechnology {
    LTE, Edge, GPRS, WCDMA, eHRPD, HSDPA, HSUPA, CDMA1x, CDMAEVDORev0, CDMAEVDORevA, CDMAEVDORevB, Other
};

// Facts about the device and the app that pages and requests read: the
// app's version and build (from the bundle, read afresh), the machine, the
// system, and the cellular radio in use. A desktop has no cellular radio
// to ask, so the radio is a stand-in: unknown (none) until something sets
// it. The radio value may be read and set from any thread.
class DeviceFacts {
public:
    // The bundle's "CFBundleShortVersionString" and "CFBundleVersion"; empty
    // when the bundle lacks them.
    static std::string appVersion();
    static std::string appBuild();
    // The host name the user gave the machine.
    static std::string deviceName();
    // The kernel's machine name ("x86_64"); none when it can't be read.
    static std::optional<std::string> hardwareModel();
    static std::string systemName();
    static std::string systemVersion();

    static std::optional<RadioAccessTechnology> currentRadioAccessTechnology();
    static void setCurrentRadioAccessTechnology(std::optional<RadioAccessTechnology> technology);
};

} // namespace quoravel::platform
