#pragma once

#include "Cache/Span.h"
#include "platform/foundation/FileHandle.h"
#include "platform/foundation/FileTail.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quoravel {

using Bytes = std::vector<std::uint8_t>;

// One segment file: an 8-byte little-endian header holding the remote-file
// offset of the segment's first byte, then the segment's bytes as downloaded,
// contiguous from that offset. Keeps one descriptor open for both appends
// and reads, and the file's length beside it, since nothing else writes the
// file while it is open. Main thread only; blocks on the file system;
// owned by its segment; closes its file when released. File-system failures
// are never reported to the caller: reads then give nothing, and a failed
// removal or flush goes to the cache logger.
//
// Appends reach the file in writes that end on a page boundary; the few
// bytes past the last boundary wait in memory for the next append, `flush`
// or `close`. The header shifts every chunk off the page grid, and a write
// ending inside a page costs the kernel about half as much again as the
// same bytes ending on one. Reads and the stored length include the waiting
// bytes; a process killed meanwhile loses at most a page of each open
// segment, which is downloaded again.
class DataSegmentReadWriter {
public:
    static constexpr std::int64_t headerWidth = 8;

    DataSegmentReadWriter(std::string filePath, std::int64_t offset);
    ~DataSegmentReadWriter();
    DataSegmentReadWriter(const DataSegmentReadWriter&) = delete;
    DataSegmentReadWriter& operator=(const DataSegmentReadWriter&) = delete;

    const std::string& filePath() const { return filePath_; }
    std::int64_t offset() const { return offset_; }

    // Replaces any file at the path by one holding only the header.
    void create();
    // Asked before a file is made: whether its folder is there (made again
    // if need be). Without one, missing folders are made as they are met.
    void setFolderKeeper(std::function<bool()> keeper) { folderKeeper_ = std::move(keeper); }
    // Why the file could not be made or opened last (an errno), 0 when it could.
    int fileError() const { return fileError_; }
    // Opens the file for update, creating it when missing. A file shorter
    // than the header, or whose header names another offset, holds nothing
    // this segment can use and is replaced by a header-only file; so is
    // anything at the path that is no regular file (a link, FIFO, folder).
    void open();
    bool isOpen() const { return file_ != nullptr; }
    void close();
    // Bytes stored after the header (opens the file first); 0 without a file.
    std::int64_t storedBytes();
    // The stored bytes from `span.offset()` on, at most `span.length()` of
    // them; nothing when none is on disk there.
    std::optional<Bytes> read(const Span& span);
    // Same, into `out`; returns the count copied (0 when nothing is on disk there).
    std::size_t read(const Span& span, std::span<std::uint8_t> out);
    // The same bytes by reference, as far as they are in the file (not those
    // waiting in memory); nothing when none is. Stored bytes never change in
    // place, so the reference stays good while held, whatever this object
    // does next: a replaced or removed file stays open for its holders.
    std::optional<platform::FileBytes> fileBytes(const Span& span);
    // Appends at the end of the file; false when the write failed.
    bool append(std::span<const std::uint8_t> bytes);
    // Writes the bytes waiting in memory; false when the write failed (they
    // are dropped then, and the stored length is what the file holds).
    bool flush();
    bool hasWaitingBytes() const { return !waiting_.empty(); }
    // Stored bytes in the file itself, without those waiting in memory
    // (opens the file first); 0 without a file.
    std::int64_t bytesInFile();
    // Appends the first `count` stored bytes of `other`; returns how many were copied.
    std::int64_t appendStoredBytes(DataSegmentReadWriter& other, std::int64_t count);
    // Cuts the stored bytes back to `count`; never lengthens them.
    bool truncateStoredBytes(std::int64_t count);
    // Measures the file's length again on its next use: for a file others
    // have written into (the merge worker), never while bytes wait here.
    void remeasure() {
        closeTail();
        fileSize_ = waiting_.empty() ? -1 : fileSize_;
    }
    // Closes the file and removes it.
    void remove();
    // How far the file's bytes are written, for readers following it as it
    // grows (bytes waiting in memory are not in it): made on first asking
    // while the file is open, advanced by every write that reaches the file,
    // and closed before anything could cut, rewrite or let go of the bytes it
    // published (a cut, a failed write, a copy into the file, a file
    // measured afresh, closing). Null without an open file.
    std::shared_ptr<const platform::FileTail> tail();
    // Closes the tail handed out, if any (true then); the next `tail()`
    // makes a new one.
    bool closeTail();

private:
    std::string filePath_;
    std::int64_t offset_;
    std::shared_ptr<platform::FileHandle> file_;
    // Size of the open file, header included; -1 when not known. Every write
    // goes through this object, so after one fstat at open it is kept here
    // rather than measured on each call.
    std::int64_t fileSize_ = -1;
    // Appended bytes that follow the file's end, less than a page of them.
    Bytes waiting_;
    std::shared_ptr<platform::FileTail> tail_;
    std::function<bool()> folderKeeper_;
    int fileError_ = 0;

    std::int64_t knownFileSize();
};

} // namespace quoravel
