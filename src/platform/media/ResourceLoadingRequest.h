#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/FileHandle.h"
#include "platform/foundation/FileTail.h"
#include "platform/foundation/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

class CustomSchemeStream;

// One request of the engine for bytes of a custom-scheme asset, handed to the
// asset's resource-loader delegate on the main loop. Main thread only: the
// delegate fills the content information, responds with data (which advances
// the current offset) and finishes the request, at once or later. The engine's
// reader waits for those answers on its own thread; a request it no longer
// needs is cancelled (the delegate hears `didCancelLoadingRequest`) and every
// later answer to it is ignored.
class ResourceLoadingRequest : public Object {
public:
    // What the engine must know before it can read: asked by the first
    // request of every stream. Filled by the delegate; read by the engine when
    // the first data arrives or the request finishes.
    struct ContentInformation {
        std::optional<std::string> contentType;
        std::int64_t contentLength = 0;
        bool byteRangeAccessSupported = false;
    };

    // The byte range wanted. `respondWithData` hands over the bytes at the
    // current offset and advances it; bytes past the requested end are dropped.
    // Bytes of a file go by reference and are read on the engine's thread;
    // they must not change while the request may still be read.
    class DataRequest {
    public:
        std::int64_t requestedOffset() const { return requestedOffset_; }
        std::int64_t requestedLength() const { return requestedLength_; }
        // With a followed tail (see respondWithCachedBytes), as far as its
        // end reaches, up to the requested end.
        std::int64_t currentOffset() const;
        // Whether the answers follow a file's tail that is still open: the
        // engine reads on as it grows, and nothing needs answering until it
        // reaches the requested end or closes.
        bool followsOpenTail() const;
        void respondWithData(std::string_view bytes);
        void respondWithData(FileBytes bytes);
        // Bytes of files that lie next in the stream, end to end, from where
        // the last answer ended, and may reach past the requested end (a
        // cached span): the engine reads all of them on its own thread,
        // without asking again, before it sends its next request. Handed
        // over together, so the engine never finds part of the span and asks
        // for the rest. The requested range counts as answered as far as
        // they reach. They must not change while the engine may hold them (a
        // file cut short under them fails the engine's read). When the last
        // run carries the tail of a file being appended and ends short of
        // the requested end, the engine follows the tail up to that end, and
        // the current offset moves with the tail's end, the same end the
        // engine sees; once the tail closes, answers go on from where its
        // end stopped. The tail's end must move on this thread only.
        void respondWithCachedBytes(std::vector<FileBytes> runs);

    private:
        friend class ResourceLoadingRequest;
        DataRequest(ResourceLoadingRequest& owner, std::int64_t offset, std::int64_t length)
            : owner_(owner), requestedOffset_(offset), requestedLength_(length), currentOffset_(offset) {}
        // How many of `count` bytes the request still takes, advancing past
        // them; nothing once it takes no more.
        std::optional<std::size_t> take(std::size_t count);
        // Takes in how far the followed tail got and lets it go.
        void settleTail();
        ResourceLoadingRequest& owner_;
        std::int64_t requestedOffset_;
        std::int64_t requestedLength_;
        std::int64_t currentOffset_;
        std::shared_ptr<const FileTail> tail_;
        // Offset in the stream of the tail's file offset 0.
        std::int64_t tailBase_ = 0;
    };

    ~ResourceLoadingRequest() override;
    ResourceLoadingRequest(const ResourceLoadingRequest&) = delete;
    ResourceLoadingRequest& operator=(const ResourceLoadingRequest&) = delete;

    // The asset URL the request belongs to.
    const std::string& url() const { return url_; }
    // None when this request does not ask for content information.
    ContentInformation* contentInformationRequest() { return info_ ? &*info_ : nullptr; }
    // The content length the engine was told by its stream's first request;
    // none for that request and while the length is unknown. A delegate
    // whose resource has since changed length must not serve it.
    std::optional<std::int64_t> announcedContentLength() const { return announcedLength_; }
    DataRequest* dataRequest() { return &data_; }
    // The stream the request belongs to, to tell streams apart; it keeps
    // nothing alive.
    std::weak_ptr<const void> stream() const { return stream_; }

    void finishLoading();
    void finishLoading(Error error);
    bool isFinished() const { return finished_; }
    bool isCancelled() const { return cancelled_; }

private:
    friend class CustomSchemeStream;
    ResourceLoadingRequest(std::shared_ptr<CustomSchemeStream> stream, std::uint64_t id, std::string url,
                           bool asksContentInformation, std::int64_t offset, std::int64_t length,
                           std::optional<std::int64_t> announcedLength = std::nullopt);
    void deliver(std::string_view bytes);
    void deliver(FileBytes bytes);
    void deliver(std::vector<FileBytes> runs);
    void markCancelled() { cancelled_ = true; }

    // Weak: answers to a stream the engine already closed go nowhere.
    std::weak_ptr<CustomSchemeStream> stream_;
    std::uint64_t id_;
    std::string url_;
    std::optional<ContentInformation> info_;
    std::optional<std::int64_t> announcedLength_;
    DataRequest data_;
    bool finished_ = false;
    bool cancelled_ = false;
};

} // namespace quoravel::platform
