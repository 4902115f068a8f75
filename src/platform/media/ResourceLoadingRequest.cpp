#include "platform/media/ResourceLoadingRequest.h"

#include "platform/media/CustomSchemeStream.h"

#include <algorithm>

namespace quoravel::platform {

ResourceLoadingRequest::ResourceLoadingRequest(std::shared_ptr<CustomSchemeStream> stream, std::uint64_t id,
                                               std::string url, bool asksContentInformation,
                                               std::int64_t offset, std::int64_t length)
    : stream_(std::move(stream)), id_(id), url_(std::move(url)), data_(*this, offset, length) {
    if (asksContentInformation)
        info_ = ContentInformation{};
}

ResourceLoadingRequest::~ResourceLoadingRequest() = default;

std::optional<std::size_t> ResourceLoadingRequest::DataRequest::take(std::size_t count) {
    if (owner_.finished_ || owner_.cancelled_)
        return std::nullopt;
    const std::int64_t room = requestedOffset_ + requestedLength_ - currentOffset_;
    if (room <= 0)
        return std::nullopt;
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
    if (auto count = take(bytes.length)) {
        bytes.length = *count;
        owner_.deliver(std::move(bytes));
    }
}

void ResourceLoadingRequest::deliver(std::string_view bytes) {
    if (auto stream = stream_.lock())
        stream->responded(id_, bytes, info_ ? &*info_ : nullptr);
}

void ResourceLoadingRequest::deliver(FileBytes bytes) {
    if (auto stream = stream_.lock())
        stream->responded(id_, std::move(bytes), info_ ? &*info_ : nullptr);
}

void ResourceLoadingRequest::finishLoading() {
    if (finished_ || cancelled_)
        return;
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
