/*
 * Turns the delegate's answers into calls on the stream that made the request, keeping count of
 * how much of the requested range is answered. Answers with bytes first settle a followed tail,
 * then clip or advance the offset, then go out through a `deliver` overload with the content
 * information, if it was asked for. Once the request is finished or cancelled, answers and further
 * finishes are ignored.
 */
#include "platform/media/ResourceLoadingRequest.h"

#include "platform/media/CustomSchemeStream.h"

#include <algorithm>

namespace quoravel::platform {

ResourceLoadingRequest::ResourceLoadingRequest(std::shared_ptr<CustomSchemeStream> stream, std::uint64_t id,
                                               std::string url, bool asksContentInformation,
                                               std::int64_t offset, std::int64_t length,
                                               std::optional<std::int64_t> announcedLength)
    : stream_(std::move(stream)),
      id_(id),
      url_(std::move(url)),
      announcedLength_(announcedLength),
      data_(*this, offset, length) {
    if (asksContentInformation)
        info_ = ContentInformation{};
}

ResourceLoadingRequest::~ResourceLoadingRequest() = default;

std::int64_t ResourceLoadingRequest::DataRequest::currentOffset() const {
    if (!tail_)
        return currentOffset_;
    // The tail's end is turned into a stream offset, capped at the requested end and never below
    // what was already answered.
    return std::max(currentOffset_, std::min(requestedOffset_ + requestedLength_, tail_->end() + tailBase_));
}

bool ResourceLoadingRequest::DataRequest::followsOpenTail() const {
    return tail_ && !tail_->isClosed();
}

void ResourceLoadingRequest::DataRequest::settleTail() {
    if (!tail_)
        return;
    // Must come before the reset, since `currentOffset()` reads the tail.
    currentOffset_ = currentOffset();
    tail_.reset();
}

std::optional<std::size_t> ResourceLoadingRequest::DataRequest::take(std::size_t count) {
    settleTail();
    if (owner_.finished_ || owner_.cancelled_)
        return std::nullopt;
    const std::int64_t room = requestedOffset_ + requestedLength_ - currentOffset_;
    // A full range gives none rather than 0, so even an empty answer is dropped here; 0 means an
    // empty answer that still goes out.
    if (room <= 0)
        return std::nullopt;
    // With 100 bytes of room, an answer of 150 is cut to 100.
    count = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(count)));
    currentOffset_ += static_cast<std::int64_t>(count);
    return count;
}

void ResourceLoadingRequest::DataRequest::respondWithData(std::string_view bytes) {
    // Even no bytes carry the content information along.
    if (auto count = take(bytes.size()))
        owner_.deliver(bytes.substr(0, *count));
}

void ResourceLoadingRequest::DataRequest::respondWithData(FileBytes bytes) {
    if (!bytes.file)
        return;
    // A single answer counts for its length alone, so no tail may let it grow.
    bytes.tail.reset();
    if (auto count = take(bytes.length)) {
        bytes.length = *count;
        owner_.deliver(std::move(bytes));
    }
}

void ResourceLoadingRequest::DataRequest::respondWithCachedBytes(std::vector<FileBytes> runs) {
    settleTail();
    std::erase_if(runs, [](const FileBytes& run) { return !run.file || run.length == 0; });
    if (runs.empty() || owner_.finished_ || owner_.cancelled_)
        return;
    // Only the last run may go on growing.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i)
        runs[i].tail.reset();
    // Within the range they advance the offset; past its end nothing here
    // moves, and the engine alone keeps track of them.
    std::int64_t total = 0;
    for (const auto& run : runs)
        total += static_cast<std::int64_t>(run.length);
    const std::int64_t room = requestedOffset_ + requestedLength_ - currentOffset_;
    // A tail is followed only while it is open and the range is not yet covered. With no room left
    // `total >= room` holds, so nothing is followed past the end.
    if (total >= room || (runs.back().tail && runs.back().tail->isClosed()))
        runs.back().tail.reset();
    if (runs.back().tail) {
        tail_ = runs.back().tail;
        // Uses the offset before it advances below. At offset 1000, runs of 300 and 200 bytes put
        // the last one at 1300; if it starts at file offset 50, the base is 1250, and a tail end
        // of 250 means stream offset 1500.
        const std::int64_t lastStart = currentOffset_ + total - static_cast<std::int64_t>(runs.back().length);
        tailBase_ = lastStart - runs.back().offset;
    }
    if (room > 0)
        currentOffset_ += std::min(room, total);
    owner_.deliver(std::move(runs));
}

void ResourceLoadingRequest::deliver(std::string_view bytes) {
    if (auto stream = stream_.lock())
        stream->responded(id_, bytes, info_ ? &*info_ : nullptr);
}

void ResourceLoadingRequest::deliver(FileBytes bytes) {
    if (auto stream = stream_.lock())
        stream->responded(id_, std::move(bytes), info_ ? &*info_ : nullptr);
}

void ResourceLoadingRequest::deliver(std::vector<FileBytes> runs) {
    if (auto stream = stream_.lock())
        stream->respondedWithSpan(id_, std::move(runs), info_ ? &*info_ : nullptr);
}

void ResourceLoadingRequest::finishLoading() {
    if (finished_ || cancelled_)
        return;
    // Set before the stream is told, so a second finish made from within that call does nothing.
    finished_ = true;
    if (auto stream = stream_.lock())
        stream->finished(id_, std::nullopt, info_ ? &*info_ : nullptr);
}

void ResourceLoadingRequest::finishLoading(Error error) {
    if (finished_ || cancelled_)
        return;
    finished_ = true;
    if (auto stream = stream_.lock())
        stream->finished(id_, std::move(error), info_ ? &*info_ : nullptr);
}

} // namespace quoravel::platform
