#include "platform/services/ServiceLog.h"

#include "platform/foundation/Paths.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace quoravel::platform {

namespace {
constexpr const char* kErrorDomain = "com.quoravel.platform.ServiceLog";
}

ServiceLog::ServiceLog(std::string fileName) : fileName_(std::move(fileName)) {}

std::filesystem::path ServiceLog::path() const { return Paths::home() / "ServiceLogs" / fileName_; }

Result<void> ServiceLog::append(const nlohmann::json& entry) const {
    const auto file = path();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return makeError(kErrorDomain, ec.value(), "cannot create " + file.parent_path().string() + ": " + ec.message());
    // Replacement of invalid UTF-8 keeps a bad byte from losing the whole entry.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    std::ofstream out(file, std::ios::out | std::ios::app | std::ios::binary);
    if (!out)
        return makeError(kErrorDomain, errno, "cannot open " + file.string() + ": " + std::strerror(errno));
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    if (!out)
        return makeError(kErrorDomain, errno, "cannot append to " + file.string());
    return {};
}

} // namespace quoravel::platform
