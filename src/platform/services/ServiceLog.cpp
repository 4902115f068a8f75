#include "platform/services/ServiceLog.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quoravel::platform {

namespace {
constexpr const char* kErrorDomain = "com.quoravel.platform.ServiceLog";
}

ServiceLog::ServiceLog(std::string fileName) : fileName_(std::move(fileName)) {}

std::filesystem::path ServiceLog::path() const { return Paths::home() / "ServiceLogs" / fileName_; }

// One write() of the whole line at the end of the file: a process killed
// inside it leaves at most that line cut short, never a record glued to
// another's half. A line cut off that way is ended before the next one.
Result<void> ServiceLog::append(const nlohmann::json& entry) const {
    const auto file = path();
    if (auto made = Files::createDirectories(file.parent_path()); !made)
        return makeError(kErrorDomain, made.error().code, made.error().description);
    // Replacement of invalid UTF-8 keeps a bad byte from losing the whole entry.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    // Only a regular file, never through a link: a FIFO in its place would
    // take a long line and then wait for a reader for good.
    auto opened = Files::openRegularFile(file, O_RDWR | O_CREAT | O_APPEND);
    if (!opened)
        return makeError(kErrorDomain, opened.error().code, "cannot open " + file.string() + ": " + opened.error().description);
    int fd = *opened;
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    std::size_t written = 0;
    int err = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (err)
        return makeError(kErrorDomain, err, "cannot append to " + file.string() + ": " + std::strerror(err));
    return {};
}

} // namespace quoravel::platform
