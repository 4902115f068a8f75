#pragma once

#include "platform/foundation/Error.h"

namespace quoravel {

class DownloadDataSegment;

// What a segment tells the owner of its item's segments (the download data).
// Called on the main thread; held weakly by the segment.
class DownloadDataSegmentDelegate {
public:
    virtual ~DownloadDataSegmentDelegate() = default;
    // A new download started, or a paused one resumed.
    virtual void dataSegmentDidStartDownloading(DownloadDataSegment& segment) = 0;
    // Received bytes were appended to the segment's file.
    virtual void dataSegmentDidReceiveData(DownloadDataSegment& segment) = 0;
    // The segment has just become complete.
    virtual void dataSegmentDidFinishDownloading(DownloadDataSegment& segment) = 0;
    // A response for the segment carried no content length.
    virtual void dataSegmentMissingContentLength(DownloadDataSegment& segment) = 0;
    // A merge left to the merge worker has every byte in the segment's own file.
    virtual void dataSegmentDidFinishMerging(DownloadDataSegment&) {}
    // Its download ended by itself (dropped, or no answer came); it may be
    // tried again.
    virtual void dataSegmentDownloadDidEnd(DownloadDataSegment&) {}
    // Its download was refused, or ended for good, with `error`: nothing comes
    // from its first missing byte on until a start after its back-off.
    virtual void dataSegmentDidFail(DownloadDataSegment&, const platform::Error&) {}
};

} // namespace quoravel
