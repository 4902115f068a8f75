/*
 * Answers questions about the app and the machine from the bundle, the host name and `uname`,
 * asking afresh at each call. Only the radio technology is state: one atomic integer shared by its
 * getter and setter.
 */
#include "platform/services/DeviceFacts.h"

#include "platform/foundation/Bundle.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>

namespace quoravel::platform {

namespace {

// A missing dictionary, a missing key and a value that is not a string all give an empty string.
std::string bundleString(const char* key) {
    auto info = Bundle::infoDictionary();
    if (!info || !info->contains(key) || !(*info)[key].is_string())
        return {};
    return (*info)[key].get<std::string>();
}

// -1: none.
std::atomic<int> radio{-1};

} // namespace

std::string DeviceFacts::appVersion() { return bundleString("CFBundleShortVersionString"); }

std::string DeviceFacts::appBuild() { return bundleString("CFBundleVersion"); }

std::string DeviceFacts::deviceName() {
    // Zeroed and filled to one byte less than its size, so the name ends in a zero even when it
    // was cut short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "Linux";
    return name;
}

std::optional<std::string> DeviceFacts::hardwareModel() {
    utsname info{};
    if (uname(&info) != 0 || !*info.machine)
        return std::nullopt;
    return std::string(info.machine);
}

std::string DeviceFacts::systemName() {
    utsname info{};
    return uname(&info) == 0 ? std::string(info.sysname) : std::string("Linux");
}

std::string DeviceFacts::systemVersion() {
    utsname info{};
    return uname(&info) == 0 ? std::string(info.release) : std::string();
}

std::optional<RadioAccessTechnology> DeviceFacts::currentRadioAccessTechnology() {
    int value = radio.load();
    // The enum's values start at 0, so a negative number can't be mistaken for a technology.
    if (value < 0)
        return std::nullopt;
    return static_cast<RadioAccessTechnology>(value);
}

void DeviceFacts::setCurrentRadioAccessTechnology(std::optional<RadioAccessTechnology> technology) {
    radio.store(technology ? static_cast<int>(*technology) : -1);
}

} // namespace quoravel::platform
