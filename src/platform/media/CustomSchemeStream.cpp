#include "platform/media/CustomSchemeStream.h"

#include "platform/foundation/RunLoop.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/media/MediaAsset.h"

#include <mpv/client.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quoravel::platform {

CustomSchemeStream::CustomSchemeStream(std::string url, std::weak_ptr<MediaAsset> asset, RunLoop& loop,
                                       Duration readTimeout)
    : url_(std::move(url)), asset_(std::move(asset)), loop_(loop), readTimeout_(readTimeout) {}

std::shared_ptr<ResourceLoadingRequest> CustomSchemeStream::takeUnfinishedActive() {
    if (active_ && !activeFinished_) {
        activeFinished_ = true;
        activeError_ = Error(AssetResourceLoader::ErrorDomain, AssetResourceLoader::Cancelled, "request cancelled");
        return active_;
    }
    return nullptr;
}

void CustomSchemeStream::sendRequest(Lock& lock, bool asksInfo, std::int64_t offset, std::int64_t length) {
    auto cancelled = takeUnfinishedActive();
    const std::uint64_t id = nextId_++;
    auto request = std::shared_ptr<ResourceLoadingRequest>(
        new ResourceLoadingRequest(shared_from_this(), id, url_, asksInfo, offset, length));
    active_ = request;
    activeId_ = id;
    activeEnd_ = offset + length;
    activeFinished_ = false;
    activeError_.reset();
    buffer_.clear();
    bufferStart_ = offset;
    lock.unlock();
    if (cancelled)
        postCancellation(std::move(cancelled));
    postDelivery(std::move(request));
    lock.lock();
}

void CustomSchemeStream::postDelivery(std::shared_ptr<ResourceLoadingRequest> request) {
    loop_.post([asset = asset_, request = std::move(request)] {
        if (request->isFinished() || request->isCancelled())
            return;
        if (auto owner = asset.lock())
            owner->resourceLoader().deliver(request);
        else
            request->finishLoading(Error(AssetResourceLoader::ErrorDomain, AssetResourceLoader::NoDelegate,
                                         "the asset is gone"));
    });
}

void CustomSchemeStream::postCancellation(std::shared_ptr<ResourceLoadingRequest> request) {
    loop_.post([asset = asset_, request = std::move(request)] {
        if (request->isFinished() || request->isCancelled())
            return;
        request->markCancelled();
        if (auto owner = asset.lock())
            owner->resourceLoader().cancel(request);
    });
}

void CustomSchemeStream::applyInfo(const ResourceLoadingRequest::ContentInformation& info) {
    if (infoKnown_)
        return;
    infoKnown_ = true;
    length_ = info.contentLength > 0 ? info.contentLength : -1;
    byteRanges_ = info.byteRangeAccessSupported;
}

bool CustomSchemeStream::open() {
    Lock lock(mutex_);
    if (aborted_)
        return false;
    sendRequest(lock, true, 0, FirstRequestLength);
    const auto deadline = std::chrono::steady_clock::now() + readTimeout_;
    bool answered = changed_.wait_until(lock, deadline, [&] { return aborted_ || infoKnown_ || activeFinished_; });
    if (aborted_)
        return false;
    if (!answered || activeError_) {
        auto cancelled = takeUnfinishedActive();
        lock.unlock();
        if (cancelled)
            postCancellation(std::move(cancelled));
        return false;
    }
    // Finished without content information: a stream of unknown length that
    // can only be read forwards.
    infoKnown_ = true;
    return true;
}

std::int64_t CustomSchemeStream::read(char* buffer, std::uint64_t size) {
    Lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + readTimeout_;
    while (true) {
        if (aborted_)
            return -1;
        const std::int64_t bufferEnd = bufferStart_ + static_cast<std::int64_t>(buffer_.size());
        if (position_ >= bufferStart_ && position_ < bufferEnd) {
            const auto from = static_cast<std::size_t>(position_ - bufferStart_);
            const auto count = std::min<std::uint64_t>(size, buffer_.size() - from);
            std::memcpy(buffer, buffer_.data() + from, count);
            position_ += static_cast<std::int64_t>(count);
            return static_cast<std::int64_t>(count);
        }
        if (length_ >= 0 && position_ >= length_)
            return 0;
        const bool continues = active_ && position_ == bufferEnd && position_ < activeEnd_;
        if (continues && activeError_)
            return -1;
        if (continues && !activeFinished_) {
            if (!changed_.wait_until(lock, deadline, [&] {
                    return aborted_ || activeFinished_ ||
                           bufferStart_ + static_cast<std::int64_t>(buffer_.size()) > bufferEnd;
                })) {
                auto cancelled = takeUnfinishedActive();
                lock.unlock();
                if (cancelled)
                    postCancellation(std::move(cancelled));
                return -1;
            }
            continue;
        }
        if (continues && activeFinished_) {
            // Finished short of the requested end: the end of a resource of
            // unknown length, and a broken answer when the length is known.
            return length_ < 0 ? std::int64_t{0} : std::int64_t{-1};
        }
        const std::int64_t length = length_ >= 0 ? std::min(ChunkLength, length_ - position_) : ChunkLength;
        sendRequest(lock, false, position_, length);
    }
}

std::int64_t CustomSchemeStream::seek(std::int64_t offset) {
    Lock lock(mutex_);
    if (aborted_ || offset < 0)
        return MPV_ERROR_GENERIC;
    if (!byteRanges_)
        return MPV_ERROR_UNSUPPORTED;
    position_ = offset;
    return offset;
}

std::int64_t CustomSchemeStream::size() {
    Lock lock(mutex_);
    return length_ > 0 ? length_ : std::int64_t{MPV_ERROR_UNSUPPORTED};
}

void CustomSchemeStream::abort() {
    std::shared_ptr<ResourceLoadingRequest> cancelled;
    {
        Lock lock(mutex_);
        if (aborted_)
            return;
        aborted_ = true;
        cancelled = takeUnfinishedActive();
        active_.reset();
        std::string().swap(buffer_);
    }
    changed_.notify_all();
    if (cancelled)
        postCancellation(std::move(cancelled));
}

void CustomSchemeStream::responded(std::uint64_t id, std::string_view bytes,
                                   const ResourceLoadingRequest::ContentInformation* info) {
    {
        Lock lock(mutex_);
        if (aborted_ || id != activeId_ || activeFinished_)
            return;
        if (info)
            applyInfo(*info);
        buffer_.append(bytes);
    }
    changed_.notify_all();
}

void CustomSchemeStream::finished(std::uint64_t id, std::optional<Error> error,
                                  const ResourceLoadingRequest::ContentInformation* info) {
    {
        Lock lock(mutex_);
        if (aborted_ || id != activeId_ || activeFinished_)
            return;
        if (info && !error)
            applyInfo(*info);
        activeFinished_ = true;
        activeError_ = std::move(error);
    }
    changed_.notify_all();
}

} // namespace quoravel::platform
