#pragma once

namespace quoravel {

class DownloadData;
enum class DataError;

// What a cached item's download data tells its user (the resource loader).
// Called on the main thread; held weakly.
class DownloadDataDelegate {
public:
    virtual ~DownloadDataDelegate() = default;
    // Data became available: a request found its bytes, or bytes were appended.
    virtual void downloadDataDidReceiveData(DownloadData& data) = 0;
    // The remote file changed, or a response carried no content length.
    virtual void downloadDataDidFail(DownloadData& data, DataError error) = 0;
};

} // namespace quoravel
