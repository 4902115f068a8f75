#pragma once

#include "platform/foundation/Error.h"

namespace quoravel {

class DownloadData;

// What a cached item's download data tells its user (the resource loader).
// Called on the main thread; held weakly.
class DownloadDataDelegate {
public:
    virtual ~DownloadDataDelegate() = default;
    // Data became available: a request found its bytes, or bytes were appended.
    virtual void downloadDataDidReceiveData(DownloadData& data) = 0;
    // The remote file changed (DownloadData::error(DataError::...)), a
    // response carried no content length, or a download was refused or
    // ended for good: then `error` says why, and the data's refusalAt names
    // the bytes that nothing brings for now.
    virtual void downloadDataDidFail(DownloadData& data, const platform::Error& error) = 0;
};

} // namespace quoravel
