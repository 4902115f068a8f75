#pragma once

#include "Cache/HttpRangeResponse.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <optional>
#include <span>

namespace quoravel {

class ByteRangeDownload;

// What a range download asks of the one who fills a file with its bytes (a
// segment). Called on the main thread; held weakly by the download.
class DownloadDelegate {
public:
    virtual ~DownloadDelegate() = default;
    // Before any body byte flows: true lets the body through, false cancels.
    virtual bool downloadShouldAcceptResponse(ByteRangeDownload& download, const HttpRangeResponse& response) = 0;
    // Whether a whole file (200) answering a range may stand for it, once
    // accepted: the bytes before the range are then dropped on the way in.
    // Only for a delegate that checks the answer is of the same version.
    virtual bool downloadTakesWholeFileForRange(ByteRangeDownload&) { return false; }
    // The next chunk of body bytes, in arrival order.
    virtual void downloadDidReceiveData(ByteRangeDownload& download, std::span<const std::uint8_t> bytes) = 0;
    // The transfer ended by itself (a dropped connection, a server that closed
    // early, a redirect the session refused) after its response was let
    // through, or before any response came, with the session's error if any;
    // not called when it was stopped or its response refused.
    virtual void downloadDidEnd(ByteRangeDownload&, const std::optional<platform::Error>&) {}
    // Its response was refused (by the download's own checks or by this
    // delegate) and its transfer has ended: `refusal` says what came instead
    // of the asked bytes. Not called when it was stopped first.
    virtual void downloadWasRefused(ByteRangeDownload&, const platform::Error&) {}
};

} // namespace quoravel
