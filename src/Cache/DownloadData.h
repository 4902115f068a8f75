#pragma once

#include "Cache/DownloadDataDelegate.h"
#include "Cache/DownloadDataSegment.h"
#include "Cache/Span.h"
#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {

class DataWriter;
class ByteRangeDownloader;

enum class DataError { serverDoesNotAcceptByteRanges, remoteFileHasBeenChanged, invalidContentLength };

// One cached download: the remote file of one item as an ordered list of
// segments that tile it from offset 0 to its end. The single point through
// which the item's user asks for data: it starts or redirects downloads
// (splitting a segment where a request lands beyond its downloaded bytes),
// reads spans back, merges segments as gaps close, and checks every response
// for a changed remote file. Main thread only. Owned by its user; owns its
// segments and is their delegate. Stops its downloads when released; its
// files stay on disk.
class DownloadData final : public DownloadDataSegmentDelegate, public std::enable_shared_from_this<DownloadData> {
public:
    enum class DownloadPolicy { oneAtATime, simultaneous };
    // The whole remote file's size and its MIME type.
    using ContentInfoHandler = std::function<void(std::int64_t contentLength, std::optional<std::string> mimeType)>;

    // Made by the container and carried by the cache; holds nothing.
    class Factory {};

    static constexpr const char* errorDomain = "DataError";
    static platform::Error error(DataError error);
    // A request at most this far beyond the downloaded bytes of a running
    // download waits for it instead of opening another connection.
    static constexpr std::int64_t availabilityTolerance = 1000;

    // Adopts `segments` (sorted, contiguous from 0) and merges the ones that can be.
    static std::shared_ptr<DownloadData> make(std::vector<std::shared_ptr<DownloadDataSegment>> segments,
                                              std::shared_ptr<DownloadDataSegment::Factory> factory,
                                              bool acceptsByteRanges);
    ~DownloadData() override;
    DownloadData(const DownloadData&) = delete;
    DownloadData& operator=(const DownloadData&) = delete;

    // Makes sure a new item has its whole-file download; `handler` hears the
    // size and type from its first response.
    void start(ContentInfoHandler handler = {});
    // A request for data from `offset`: fails with serverDoesNotAcceptByteRanges
    // or remoteFileHasBeenChanged before touching anything, and with the
    // refusal of the bytes there while their segment backs off from it.
    platform::Result<void> requestData(std::int64_t offset, ContentInfoHandler handler = {});
    // Why the byte at `offset` does not come: it is not on disk and its
    // segment backs off from a refused download (see
    // DownloadDataSegment::refusal). Any offset, while the only segment is
    // the whole file of unknown size.
    std::optional<platform::Error> refusalAt(std::int64_t offset) const;
    // Whether the byte at `offset` is on disk, or due within `tolerance` bytes
    // of a running download.
    bool isDataAvailable(std::int64_t tolerance, std::int64_t offset);
    // Stored bytes from `span.offset()` on, at most `span.length()` and
    // DownloadDataSegment::readLimit; nothing when none is on disk there.
    std::optional<Bytes> read(const Span& span, StartDownload start);
    // Same, into `out`; returns the count copied.
    std::size_t read(const Span& span, StartDownload start, std::span<std::uint8_t> out);
    // Same, as a view: see DownloadDataSegment::view.
    std::span<const std::uint8_t> view(const Span& span, StartDownload start, std::span<std::uint8_t> scratch);
    // Same, by reference to the segment file: see DownloadDataSegment::fileBytes.
    std::optional<platform::FileBytes> fileBytes(const Span& span, StartDownload start);
    // Runs `then` (on a later turn of the main loop) once the stored bytes
    // have been put to the server: after the first answer to the download of
    // the first missing bytes, which it starts, or that download's end
    // without one; at once when every byte is stored or an answer came
    // already. A changed file shows in localFileMatchesRemoteFile.
    void checkVersion(std::function<void()> then);
    // Every byte of the file is stored.
    bool isComplete() const;
    // Whether the segment holding `offset` is downloading, so that its bytes
    // not yet in its file get there with the next chunk.
    bool isDownloadingAt(std::int64_t offset);
    // Joins the segment at the start of the file with the next ones while
    // they can be; at most `mergesPerCall` that leave copies to the worker
    // per call, the rest once the worker is done with them.
    void mergeAdjacentSegments();
    static constexpr int mergesPerCall = 32;
    void stopDownloads();
    std::optional<std::size_t> indexOfSegment(std::int64_t offset) const;
    // Ends the process when the segments' lengths don't add up to the length.
    void validateSegments() const;
    // End of the last segment; 0 without segments.
    std::int64_t length() const;
    // Same segment count, MIME type and pairwise equal segments.
    bool equals(DownloadData& other);

    const std::vector<std::shared_ptr<DownloadDataSegment>>& segments() const { return segments_; }
    bool acceptsByteRanges() const { return acceptsByteRanges_; }
    bool localFileMatchesRemoteFile() const { return localFileMatchesRemoteFile_; }
    const std::shared_ptr<ByteRangeDownloader>& urlDownloader() const { return urlDownloader_; }
    const std::shared_ptr<DataWriter>& writer() const { return writer_; }
    std::shared_ptr<DownloadDataDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DownloadDataDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::optional<std::string>& mimeType() const { return mimeType_; }
    void setMimeType(std::optional<std::string> mimeType) { mimeType_ = std::move(mimeType); }
    DownloadPolicy downloadPolicy() const { return downloadPolicy_; }
    void setDownloadPolicy(DownloadPolicy policy) { downloadPolicy_ = policy; }
    const std::optional<nlohmann::json>& extras() const { return extras_; }
    // The remote file version the stored bytes are of (see
    // HttpRangeResponse::validator): kept with the metadata and sent with
    // every range request; none for data stored without one.
    const std::optional<std::string>& validator() const;
    void setValidator(std::optional<std::string> validator);
    void setExtras(std::optional<nlohmann::json> extras) { extras_ = std::move(extras); }
    // Stored bytes copied from one segment file into another by merges so far.
    std::int64_t bytesCopiedByMerges() const { return bytesCopiedByMerges_; }

    void dataSegmentDidStartDownloading(DownloadDataSegment& segment) override;
    void dataSegmentDidReceiveData(DownloadDataSegment& segment) override;
    void dataSegmentDidFinishDownloading(DownloadDataSegment& segment) override;
    void dataSegmentMissingContentLength(DownloadDataSegment& segment) override;
    void dataSegmentDidFinishMerging(DownloadDataSegment& segment) override;
    void dataSegmentDidFail(DownloadDataSegment& segment, const platform::Error& error) override;
    void dataSegmentDownloadDidEnd(DownloadDataSegment& segment) override;

private:
    DownloadData(std::vector<std::shared_ptr<DownloadDataSegment>> segments,
                 std::shared_ptr<DownloadDataSegment::Factory> factory, bool acceptsByteRanges);
    bool handleFirstResponse(const HttpRangeResponse& response, const ContentInfoHandler& handler);
    // The whole-file segment's response handler: the first answer sizes it.
    void listenForFirstResponse(DownloadDataSegment& segment, ContentInfoHandler handler);
    bool handleRangeResponse(const HttpRangeResponse& response, const ContentInfoHandler& handler);
    bool remoteFileChanged(const HttpRangeResponse& response) const;
    DownloadDataSegment::ResponseHandler rangeResponseHandler(ContentInfoHandler handler);
    void adopt(DownloadDataSegment& segment);
    void stopOtherDownloads(DownloadDataSegment& segment);
    // The version check has its outcome (`answered`), or none will come.
    void versionCheckEnded(bool answered);

    std::vector<std::shared_ptr<DownloadDataSegment>> segments_;
    std::shared_ptr<ByteRangeDownloader> urlDownloader_;
    bool acceptsByteRanges_;
    bool localFileMatchesRemoteFile_ = true;
    std::shared_ptr<DownloadDataSegment::Factory> dataSegmentFactory_;
    std::shared_ptr<DataWriter> writer_;
    std::weak_ptr<DownloadDataDelegate> delegate_;
    std::optional<std::string> mimeType_;
    DownloadPolicy downloadPolicy_ = DownloadPolicy::oneAtATime;
    std::optional<nlohmann::json> extras_;
    std::int64_t bytesCopiedByMerges_ = 0;
    // Who waits for the whole file's size: each hears it when it comes.
    std::vector<ContentInfoHandler> firstResponseHandlers_;
    bool versionAnswered_ = false;
    std::vector<std::function<void()>> versionWaiters_;
};

} // namespace quoravel
