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

void ResourceLoadingRequest::DataRequest::respondWithData(std::string_view bytes) {
    if (owner_.finished_ || owner_.cancelled_)
        return;
    const std::int64_t room = requestedOffset_ + requestedLength_ - currentOffset_;
    if (room <= 0)
        return;
    bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(room, bytes.size())));
    currentOffset_ += static_cast<std::int64_t>(bytes.size());
    owner_.deliver(bytes);
}

void ResourceLoadingRequest::deliver(std::string_view bytes) {
    if (auto stream = stream_.lock())
        stream->responded(id_, bytes, info_ ? &*info_ : nullptr);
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
