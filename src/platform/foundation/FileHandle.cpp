/*
 * Opens regular files as shared handles and reads or writes them at explicit offsets. Both
 * transfer loops carry on after short transfers and interrupted calls, and neither touches the
 * descriptor's own position. The descriptor is closed when the handle is destroyed.
 */
#include "platform/foundation/FileHandle.h"

#include "platform/foundation/Files.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quoravel::platform {

std::shared_ptr<FileHandle> FileHandle::open(const std::filesystem::path& path, int flags, unsigned mode) {
    auto descriptor = Files::openRegularFile(path, flags, Files::Links::NotFollowed, mode);
    if (!descriptor) {
        const Error& error = descriptor.error();
        // Codes in this range from the Files domain are passed on as errno values. Any other error
        // has no errno to give, so EINVAL stands for it.
        errno = error.domain == Files::errorDomain && error.code > 0 && error.code < 4096
                    ? static_cast<int>(error.code)
                    : EINVAL;
        return nullptr;
    }
    return std::make_shared<FileHandle>(*descriptor);
}

FileHandle::~FileHandle() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

std::size_t FileHandle::readAt(void* into, std::size_t count, std::int64_t offset) const {
    auto* bytes = static_cast<std::uint8_t*>(into);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(descriptor_, bytes + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file. A failure also stops here, so the bytes already read are
        // still reported and a short count alone doesn't tell the two apart.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool FileHandle::writeAt(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                         std::int64_t offset) const {
    auto at = static_cast<off_t>(offset);
    while (!first.empty() || !second.empty()) {
        struct iovec pieces[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                                  {const_cast<std::uint8_t*>(second.data()), second.size()}};
        // Once the first span is used up a plain pwrite finishes the second.
        ssize_t n = first.empty() ? ::pwrite(descriptor_, second.data(), second.size(), at)
                                  : ::pwritev(descriptor_, pieces, 2, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        auto written = static_cast<std::size_t>(n);
        at += static_cast<off_t>(n);
        // A short write may end inside either span: with 10 and 20 bytes, 14 written uses up the
        // first and takes 4 off the second.
        auto fromFirst = std::min(written, first.size());
        first = first.subspan(fromFirst);
        second = second.subspan(std::min(written - fromFirst, second.size()));
    }
    return true;
}

std::int64_t FileHandle::size() const {
    struct stat st;
    if (::fstat(descriptor_, &st) != 0)
        return -1;
    return st.st_size;
}

} // namespace quoravel::platform
