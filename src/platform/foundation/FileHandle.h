#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace quoravel::platform {

class FileTail;

// An open file shared by whoever holds it and closed with its last holder.
// Reads and writes name their offset, so holders on several threads never
// move a position another one relies on. Blocks on the file system.
class FileHandle {
public:
    // Opens `path` with open(2) `flags` (close-on-exec is always added), as
    // Files::openRegularFile does: a regular file only, never through a link
    // at its last component, and never waiting in the open for a FIFO's
    // peer. Null when it can't be opened, with errno telling why (EINVAL for
    // something that is not a regular file).
    static std::shared_ptr<FileHandle> open(const std::filesystem::path& path, int flags, unsigned mode = 0600);

    // Takes ownership of `descriptor`.
    explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int descriptor() const { return descriptor_; }
    // Reads at `offset` until `count` bytes, the end of the file or a
    // failure; returns how many were read.
    std::size_t readAt(void* into, std::size_t count, std::int64_t offset) const;
    // Writes all of `first`, then all of `second`, from `offset`, taking up
    // short writes; false on a failure, after which part may have landed.
    bool writeAt(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                 std::int64_t offset) const;
    // The file's size; -1 when it can't be known.
    std::int64_t size() const;

private:
    int descriptor_;
};

// Bytes of a file handed on by reference rather than copied: the file stays
// open while they are held, and whoever holds them reads them when it needs
// them. Meant for bytes that no longer change where they lie. With a
// `tail`, bytes of a file still being appended: past `length` they go on as
// far as the tail's end reaches while it is open (see FileTail).
struct FileBytes {
    std::shared_ptr<const FileHandle> file;
    std::int64_t offset = 0;
    std::size_t length = 0;
    std::shared_ptr<const FileTail> tail = nullptr;
};

} // namespace quoravel::platform
