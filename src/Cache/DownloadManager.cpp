#include "Cache/DownloadManager.h"

#include "Cache/URLDownloader.h"

#include <algorithm>

namespace quoravel {

DownloadManager::DownloadManager(platform::HttpSessionConfiguration configuration)
    : urlSession_(std::make_unique<platform::HttpSession>(std::move(configuration))) {}

std::shared_ptr<DownloadManager> DownloadManager::make(platform::HttpSessionConfiguration configuration) {
    return std::shared_ptr<DownloadManager>(new DownloadManager(std::move(configuration)));
}

DownloadManager::~DownloadManager() = default;

std::vector<std::shared_ptr<URLDownloader>> DownloadManager::liveURLDownloaders() {
    clearDeadReferences();
    std::vector<std::shared_ptr<URLDownloader>> live;
    for (auto& weak : urlDownloaders_)
        if (auto downloader = weak.lock())
            live.push_back(std::move(downloader));
    return live;
}

void DownloadManager::stopDownloading() {
    // Copies first: stopping may release downloaders, which changes nothing
    // here, but the walk must not see the list move under it.
    auto downloaders = urlDownloaders_;
    for (auto& weak : downloaders)
        if (auto downloader = weak.lock())
            downloader->stopDownloading();
}

void DownloadManager::clearDeadReferences() {
    std::erase_if(urlDownloaders_, [](const auto& weak) { return weak.expired(); });
}

void DownloadManager::add(const std::shared_ptr<URLDownloader>& urlDownloader) {
    urlDownloaders_.push_back(urlDownloader);
}

std::shared_ptr<platform::HttpTask> DownloadManager::dataTask(platform::HttpRequest request) {
    return urlSession_->dataTask(std::move(request), weak_from_this());
}

platform::ResponseDisposition DownloadManager::didReceiveResponse(platform::HttpTask& task,
                                                                  const platform::HttpResponse& response) {
    clearDeadReferences();
    // Every answer goes to the download that asked: it cancels what carries
    // no bytes of the file (any status but a success, or a 416, which names
    // the remote file's size), and says so to whoever waits for those bytes.
    auto downloaders = urlDownloaders_;
    for (auto& weak : downloaders)
        if (auto downloader = weak.lock())
            if (auto disposition = downloader->didReceiveResponse(task, response))
                return *disposition;
    // Nobody will take the body: don't let it flow.
    return platform::ResponseDisposition::Cancel;
}

void DownloadManager::didReceiveData(platform::HttpTask& task, std::string_view data) {
    auto downloaders = urlDownloaders_;
    for (auto& weak : downloaders)
        if (auto downloader = weak.lock())
            if (downloader->didReceiveData(task, data))
                return;
}

void DownloadManager::didComplete(platform::HttpTask& task, const std::optional<platform::Error>& error) {
    clearDeadReferences();
    auto downloaders = urlDownloaders_;
    for (auto& weak : downloaders)
        if (auto downloader = weak.lock())
            if (downloader->didComplete(task, error))
                return;
}

} // namespace quoravel
