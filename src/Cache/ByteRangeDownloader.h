#pragma once

#include "Cache/ByteRangeDownload.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

class DownloadDataSegment;

// Makes the range downloads of one remote URL (one cached item) on the
// cache's shared session. The segments of an item, its download data and
// their factory share it. Main thread only.
class ByteRangeDownloader {
public:
    virtual ~ByteRangeDownloader() = default;

    virtual const std::string& url() const = 0;
    // A new, paused download of `span` for `segment`; the caller sets its
    // delegate and starts it.
    virtual std::shared_ptr<ByteRangeDownload> makeDownload(const Span& span,
                                                            std::weak_ptr<DownloadDataSegment> segment) = 0;

    // The validator of the remote file version the cache holds bytes of: the
    // downloads made from now on send it as "If-Range", so that a changed
    // file is answered whole (200) rather than as a part of another version.
    void setValidator(std::optional<std::string> validator) { validator_ = std::move(validator); }
    const std::optional<std::string>& validator() const { return validator_; }

private:
    std::optional<std::string> validator_;
};

} // namespace quoravel
