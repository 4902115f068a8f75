#pragma once

#include "platform/net/HttpSession.h"
#include "platform/net/HttpTaskDelegate.h"

#include <memory>
#include <vector>

namespace quoravel {

class URLDownloader;

// Owns the one HTTP session through which the streaming cache downloads, is
// the delegate of every task on it, and hands each event to the URL
// downloader that owns the event's task. Every response reaches the
// download that asked, which cancels any that carries no bytes of the file
// (a status other than 2xx or 416) and says why to whoever waits for them;
// every response gets a verdict, and one that no download claims is
// cancelled. Main thread only: the session delivers there. One for
// the whole run (the container's); holds its URL downloaders weakly.
// Released, it cancels every transfer of its session.
class DownloadManager final : public platform::HttpTaskDelegate, public std::enable_shared_from_this<DownloadManager> {
public:
    static std::shared_ptr<DownloadManager> make(platform::HttpSessionConfiguration configuration = {});
    ~DownloadManager() override;
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Live URL downloaders, oldest first (prunes the dead ones first).
    std::vector<std::shared_ptr<URLDownloader>> liveURLDownloaders();
    // Every download of every live URL downloader stops.
    void stopDownloading();
    void clearDeadReferences();

    // Enters a URL downloader at the end of the list (URLDownloader::make does).
    void add(const std::shared_ptr<URLDownloader>& urlDownloader);
    // A suspended streaming task on the session with this manager as its delegate.
    std::shared_ptr<platform::HttpTask> dataTask(platform::HttpRequest request);
    platform::HttpSession& urlSession() { return *urlSession_; }

    platform::ResponseDisposition didReceiveResponse(platform::HttpTask& task,
                                                     const platform::HttpResponse& response) override;
    void didReceiveData(platform::HttpTask& task, std::string_view data) override;
    void didComplete(platform::HttpTask& task, const std::optional<platform::Error>& error) override;

private:
    explicit DownloadManager(platform::HttpSessionConfiguration configuration);

    std::unique_ptr<platform::HttpSession> urlSession_;
    std::vector<std::weak_ptr<URLDownloader>> urlDownloaders_;
};

} // namespace quoravel
