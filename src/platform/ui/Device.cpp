#include "platform/ui/Device.h"

#include <cstdlib>
#include <vector>

namespace quoravel::platform::ui {

namespace {
std::vector<long> versionNumbers(const std::string& text) {
    std::vector<long> numbers;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t dot = text.find('.', i);
        std::string part = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        numbers.push_back(std::strtol(part.c_str(), nullptr, 10));
        if (dot == std::string::npos)
            break;
        i = dot + 1;
    }
    return numbers;
}
} // namespace

bool Device::systemVersionAtLeast(const std::string& version) const {
    auto mine = versionNumbers(systemVersion);
    auto theirs = versionNumbers(version);
    std::size_t n = std::max(mine.size(), theirs.size());
    for (std::size_t i = 0; i < n; ++i) {
        long a = i < mine.size() ? mine[i] : 0;
        long b = i < theirs.size() ? theirs[i] : 0;
        if (a != b)
            return a > b;
    }
    return true;
}

Device& Device::current() {
    static Device device;
    return device;
}

void Device::resetCurrent() { current() = Device{}; }

} // namespace quoravel::platform::ui
