#pragma once

#include "Cache/HttpRangeResponse.h"

#include <cstdint>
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
    // The next chunk of body bytes, in arrival order.
    virtual void downloadDidReceiveData(ByteRangeDownload& download, std::span<const std::uint8_t> bytes) = 0;
    // The transfer ended by itself (a dropped connection, a server that closed
    // early) after its response was let through, or before any response came;
    // not called when it was stopped or its response refused.
    virtual void downloadDidEnd(ByteRangeDownload&) {}
};

} // namespace quoravel
