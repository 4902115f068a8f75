#pragma once

#include "Cache/Span.h"

#include <memory>

namespace quoravel {

class DownloadDelegate;

enum class DownloadState { stopped, downloading, paused };

// One HTTP GET for one byte span of a remote file, as the cache's segments
// see it: made paused, started or resumed, paused, stopped for good. The
// transfer itself lives behind this seam (the URL session's download). Main
// thread only; owned by its segment. A download released while not stopped
// stops itself.
class ByteRangeDownload {
public:
    virtual ~ByteRangeDownload() = default;

    virtual DownloadState state() const = 0;
    // The requested span; length 0 asks for the whole file.
    virtual const Span& span() const = 0;
    // paused -> downloading; nothing in any other state.
    virtual void start() = 0;
    // downloading -> paused; nothing otherwise.
    virtual void pause() = 0;
    // Clears the delegate, cancels the transfer and becomes stopped; nothing
    // when already stopped.
    virtual void stop() = 0;
    virtual void setDelegate(std::weak_ptr<DownloadDelegate> delegate) = 0;
};

} // namespace quoravel
