#pragma once

#include "Cache/ByteRangeDownloader.h"
#include "Cache/Download.h"
#include "platform/foundation/Error.h"
#include "platform/net/HttpTask.h"
#include "platform/net/HttpTaskDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel {

class DownloadManager;

// Stands for one remote URL (one cached item): makes the range downloads of
// that URL on the download manager's session, keeps them weakly, and routes
// the session events the manager hands it to the download whose task they
// belong to. Main thread only. Held strongly by the item's users (resource
// loader, download data, segments); the manager holds it weakly. Released,
// it stops every download it made that still runs.
class URLDownloader final : public ByteRangeDownloader, public std::enable_shared_from_this<URLDownloader> {
public:
    // A downloader on `manager`'s session, entered at the end of its list.
    static std::shared_ptr<URLDownloader> make(std::string url, std::optional<std::string> uniqueId,
                                               const std::shared_ptr<DownloadManager>& manager);
    ~URLDownloader() override;
    URLDownloader(const URLDownloader&) = delete;
    URLDownloader& operator=(const URLDownloader&) = delete;

    const std::string& url() const override { return url_; }
    const std::optional<std::string>& uniqueId() const { return uniqueId_; }

    std::shared_ptr<ByteRangeDownload> makeDownload(const Span& span,
                                                    std::weak_ptr<DownloadDataSegment> segment) override;
    // The downloads that are alive and not stopped, oldest first.
    std::vector<std::shared_ptr<Download>> liveDownloads();
    // Stops every live download and empties the list.
    void stopDownloading();
    void clearDeadReferences();

    // Routing: each answers for `task` only when one of its downloads owns
    // it; none (or false) means the task is not this downloader's.
    std::optional<platform::ResponseDisposition> didReceiveResponse(platform::HttpTask& task,
                                                                    const platform::HttpResponse& response);
    bool didReceiveData(platform::HttpTask& task, std::string_view data);
    bool didComplete(platform::HttpTask& task, const std::optional<platform::Error>& error);

private:
    URLDownloader(std::string url, std::optional<std::string> uniqueId, std::weak_ptr<DownloadManager> manager);
    std::shared_ptr<Download> owner(const platform::HttpTask& task) const;
    void removeDownload(const Download& download);

    std::vector<std::weak_ptr<Download>> urlDownloads_;
    std::weak_ptr<DownloadManager> manager_;
    std::string url_;
    std::optional<std::string> uniqueId_;
};

} // namespace quoravel
