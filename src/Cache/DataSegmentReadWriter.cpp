#include "Cache/DataSegmentReadWriter.h"

#include "Cache/CacheSettings.h"
#include "Cache/MergeWorker.h"
#include "platform/foundation/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quoravel {

namespace {

std::array<std::uint8_t, DataSegmentReadWriter::headerWidth> encodeHeader(std::int64_t offset) {
    std::array<std::uint8_t, DataSegmentReadWriter::headerWidth> bytes{};
    auto value = static_cast<std::uint64_t>(offset);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xff);
    return bytes;
}

constexpr std::int64_t pageSize = 4096;

} // namespace

DataSegmentReadWriter::DataSegmentReadWriter(std::string filePath, std::int64_t offset)
    : filePath_(std::move(filePath)), offset_(offset) {}

DataSegmentReadWriter::~DataSegmentReadWriter() {
    close();
}

// The header goes to a temporary sibling that is renamed over the path, so the
// path never holds a partial header. It is not flushed to the device: a
// segment file lost with the machine's power loses only bytes that were not
// flushed either, and a file cut inside its header is dropped when read.
void DataSegmentReadWriter::create() {
    closeTail();
    waiting_.clear();
    std::filesystem::path path(filePath_);
    if (!folderKeeper_) {
        (void)platform::Files::createDirectories(path.parent_path());
    } else if (!folderKeeper_()) {
        // Never a folder of its own making: one the index doesn't name
        // would stay on disk for good.
        fileError_ = ENOENT;
        std::printf("Could not write the segment file %s: its item's folder is gone\n", filePath_.c_str());
        return;
    }
    auto header = encodeHeader(offset_);
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool written = false;
    if (fd >= 0) {
        platform::FileHandle file(fd);
        written = file.writeAt(header, {}, 0);
    }
    if (written && ::rename(temporary.c_str(), filePath_.c_str()) == 0) {
        fileError_ = 0;
        return;
    }
    int err = errno;
    fileError_ = err;
    if (fd >= 0)
        ::unlink(temporary.c_str());
    std::printf("Could not write the segment file %s: %s\n", filePath_.c_str(), std::strerror(err));
}

void DataSegmentReadWriter::open() {
    if (file_)
        return;
    fileError_ = 0;
    struct stat st;
    if (::lstat(filePath_.c_str(), &st) != 0) {
        create();
    } else if (!S_ISREG(st.st_mode)) {
        // Nothing this cache writes: a link would lead outside the cache, a
        // FIFO would hold the open up. Dropped as a damaged segment is.
        (void)platform::Files::remove(filePath_);
        create();
    }
    auto openFile = [this] {
        file_ = platform::FileHandle::open(filePath_, O_RDWR);
        if (!file_ && !fileError_)
            fileError_ = errno ? errno : EIO;
    };
    openFile();
    if (!file_)
        return;
    std::array<std::uint8_t, headerWidth> header{};
    bool usable = file_->readAt(header.data(), header.size(), 0) == header.size() && header == encodeHeader(offset_);
    if (!usable) {
        // Bytes stored under another offset would be served at the wrong place.
        close();
        create();
        openFile();
    }
    if (file_)
        fileSize_ = file_->size();
}

void DataSegmentReadWriter::close() {
    if (!flush())
        if (auto logger = CacheSettings::logger())
            logger->recordError(platform::Error(platform::Files::errorDomain, EIO,
                                                "could not write the end of " + filePath_));
    closeTail();
    file_.reset();
    fileSize_ = -1;
}

std::int64_t DataSegmentReadWriter::knownFileSize() {
    if (fileSize_ < 0 && file_)
        fileSize_ = file_->size();
    return fileSize_;
}

std::int64_t DataSegmentReadWriter::storedBytes() {
    open();
    if (!file_)
        return 0;
    return std::max<std::int64_t>(0, knownFileSize() - headerWidth) + static_cast<std::int64_t>(waiting_.size());
}

std::int64_t DataSegmentReadWriter::bytesInFile() {
    open();
    if (!file_)
        return 0;
    return std::max<std::int64_t>(0, knownFileSize() - headerWidth);
}

std::optional<Bytes> DataSegmentReadWriter::read(const Span& span) {
    std::int64_t stored = storedBytes();
    std::int64_t relative = span.offset() - offset_;
    if (!file_ || span.length() < 1 || relative < 0 || relative >= stored)
        return std::nullopt;
    // Sized by what is stored, never by the caller's length alone.
    Bytes bytes(static_cast<std::size_t>(std::min(span.length(), stored - relative)));
    bytes.resize(read(span, bytes));
    return bytes;
}

std::size_t DataSegmentReadWriter::read(const Span& span, std::span<std::uint8_t> out) {
    open();
    std::int64_t relative = span.offset() - offset_;
    if (!file_ || span.length() < 1 || relative < 0)
        return 0;
    // The stored length is known without asking the file: a read at or past
    // the end, which a caller makes after each chunk served, costs no call.
    std::int64_t inFile = knownFileSize() - headerWidth;
    std::int64_t stored = inFile + static_cast<std::int64_t>(waiting_.size());
    if (inFile < 0 || relative >= stored)
        return 0;
    auto count = static_cast<std::size_t>(
        std::min({span.length(), static_cast<std::int64_t>(out.size()), stored - relative}));
    std::size_t done = 0;
    if (relative < inFile) {
        auto fromFile = static_cast<std::size_t>(std::min<std::int64_t>(count, inFile - relative));
        done = file_->readAt(out.data(), fromFile, relative + headerWidth);
        if (done < fromFile)
            return done;
    }
    if (done < count) {
        auto from = static_cast<std::size_t>(relative + static_cast<std::int64_t>(done) - inFile);
        std::memcpy(out.data() + done, waiting_.data() + from, count - done);
        done = count;
    }
    return done;
}

std::optional<platform::FileBytes> DataSegmentReadWriter::fileBytes(const Span& span) {
    open();
    std::int64_t relative = span.offset() - offset_;
    std::int64_t inFile = knownFileSize() - headerWidth;
    if (!file_ || span.length() < 1 || relative < 0 || relative >= inFile)
        return std::nullopt;
    return platform::FileBytes{file_, relative + headerWidth,
                               static_cast<std::size_t>(std::min(span.length(), inFile - relative))};
}

bool DataSegmentReadWriter::append(std::span<const std::uint8_t> bytes) {
    open();
    if (!file_)
        return false;
    std::int64_t end = knownFileSize();
    if (end < 0)
        return false;
    auto waiting = static_cast<std::int64_t>(waiting_.size());
    std::int64_t pageEnd = (end + waiting + static_cast<std::int64_t>(bytes.size())) / pageSize * pageSize;
    if (pageEnd <= end) {
        // Still inside the page the file ends in.
        waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
        return true;
    }
    // The waiting bytes never reach past the page the file ends in, so a
    // later page boundary lies inside `bytes`.
    auto head = static_cast<std::size_t>(pageEnd - end - waiting);
    if (!file_->writeAt(waiting_, bytes.first(head), end)) {
        // Part of the bytes may have landed: measure again when next asked.
        closeTail();
        fileSize_ = -1;
        waiting_.clear();
        return false;
    }
    fileSize_ = pageEnd;
    if (tail_)
        tail_->advance(pageEnd);
    waiting_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end());
    return true;
}

bool DataSegmentReadWriter::flush() {
    if (waiting_.empty())
        return true;
    std::int64_t end = file_ ? knownFileSize() : -1;
    bool written = end >= 0 && file_->writeAt(waiting_, {}, end);
    fileSize_ = written ? end + static_cast<std::int64_t>(waiting_.size()) : -1;
    waiting_.clear();
    if (!written)
        closeTail();
    else if (tail_)
        tail_->advance(fileSize_);
    return written;
}

std::int64_t DataSegmentReadWriter::appendStoredBytes(DataSegmentReadWriter& other, std::int64_t count) {
    open();
    other.open();
    if (!flush() || !other.flush() || !file_ || !other.file_ || count < 1)
        return 0;
    closeTail();
    std::int64_t end = file_->size();
    if (end < 0)
        return 0;
    std::int64_t copied = MergeWorker::copyNow({other.file_, headerWidth, file_, end, count});
    // A copy cut short may leave part of a block behind: measure again.
    fileSize_ = -1;
    return copied;
}

bool DataSegmentReadWriter::truncateStoredBytes(std::int64_t count) {
    open();
    count = std::max<std::int64_t>(0, count);
    std::int64_t inFile = file_ ? knownFileSize() - headerWidth : -1;
    if (inFile < 0)
        return false;
    if (count >= inFile) {
        // Only waiting bytes go, if any; what isn't stored is never made up.
        waiting_.resize(static_cast<std::size_t>(std::min<std::int64_t>(count - inFile, waiting_.size())));
        return true;
    }
    waiting_.clear();
    closeTail();
    auto size = static_cast<off_t>(headerWidth + count);
    bool cut = ::ftruncate(file_->descriptor(), size) == 0;
    fileSize_ = cut ? static_cast<std::int64_t>(size) : -1;
    return cut;
}

std::shared_ptr<const platform::FileTail> DataSegmentReadWriter::tail() {
    if (!file_)
        return nullptr;
    std::int64_t size = knownFileSize();
    if (size < 0)
        return nullptr;
    if (!tail_ || tail_->isClosed())
        tail_ = std::make_shared<platform::FileTail>(size);
    return tail_;
}

bool DataSegmentReadWriter::closeTail() {
    if (!tail_)
        return false;
    tail_->close();
    tail_.reset();
    return true;
}

void DataSegmentReadWriter::remove() {
    waiting_.clear();
    close();
    if (::unlink(filePath_.c_str()) == 0)
        return;
    int err = errno;
    if (auto logger = CacheSettings::logger())
        logger->recordError(platform::Error(platform::Files::errorDomain, err,
                                            "could not remove " + filePath_ + ": " + std::strerror(err)));
}

} // namespace quoravel
