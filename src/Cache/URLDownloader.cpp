#include "Cache/URLDownloader.h"

#include "Cache/DownloadManager.h"

#include <algorithm>

namespace quoravel {

URLDownloader::URLDownloader(std::string url, std::optional<std::string> uniqueId,
                             std::weak_ptr<DownloadManager> manager)
    : manager_(std::move(manager)), url_(std::move(url)), uniqueId_(std::move(uniqueId)) {}

std::shared_ptr<URLDownloader> URLDownloader::make(std::string url, std::optional<std::string> uniqueId,
                                                   const std::shared_ptr<DownloadManager>& manager) {
    if (!manager)
        platform::fatalError("A URL downloader needs the download manager");
    std::shared_ptr<URLDownloader> downloader(new URLDownloader(std::move(url), std::move(uniqueId), manager));
    manager->add(downloader);
    return downloader;
}

URLDownloader::~URLDownloader() {
    auto downloads = std::move(urlDownloads_);
    for (auto& weak : downloads)
        if (auto download = weak.lock())
            download->stop();
}

std::shared_ptr<ByteRangeDownload> URLDownloader::makeDownload(const Span& span,
                                                               std::weak_ptr<DownloadDataSegment> segment) {
    clearDeadReferences();
    auto manager = manager_.lock();
    if (!manager)
        platform::fatalError("The download manager must outlive its URL downloaders");
    auto download = std::make_shared<Download>(url_, span, *manager, validator());
    std::weak_ptr<URLDownloader> weak = weak_from_this();
    download->downloadFinishedHandler = [weak](Download& finished) {
        if (auto self = weak.lock())
            self->removeDownload(finished);
    };
    download->dataSegment = std::move(segment);
    urlDownloads_.push_back(download);
    return download;
}

void URLDownloader::removeDownload(const Download& download) {
    std::erase_if(urlDownloads_, [&](const auto& weak) {
        auto entry = weak.lock();
        return entry.get() == &download;
    });
}

std::vector<std::shared_ptr<Download>> URLDownloader::liveDownloads() {
    clearDeadReferences();
    std::vector<std::shared_ptr<Download>> live;
    for (auto& weak : urlDownloads_)
        if (auto download = weak.lock())
            live.push_back(std::move(download));
    return live;
}

void URLDownloader::stopDownloading() {
    auto downloads = std::move(urlDownloads_);
    urlDownloads_.clear();
    for (auto& weak : downloads)
        if (auto download = weak.lock())
            download->stop();
}

void URLDownloader::clearDeadReferences() {
    std::erase_if(urlDownloads_, [](const auto& weak) {
        auto download = weak.lock();
        return !download || download->state() == DownloadState::stopped;
    });
}

// Events belong to tasks, not to URLs: a redirected download, two items on
// the same URL and a task that fails before any response all reach the
// download that made the task.
std::shared_ptr<Download> URLDownloader::owner(const platform::HttpTask& task) const {
    for (const auto& weak : urlDownloads_)
        if (auto download = weak.lock(); download && download->dataTask().get() == &task)
            return download;
    return nullptr;
}

std::optional<platform::ResponseDisposition> URLDownloader::didReceiveResponse(platform::HttpTask& task,
                                                                               const platform::HttpResponse& response) {
    clearDeadReferences();
    auto download = owner(task);
    if (!download)
        return std::nullopt;
    return download->didReceiveResponse(response);
}

bool URLDownloader::didReceiveData(platform::HttpTask& task, std::string_view data) {
    auto download = owner(task);
    if (!download)
        return false;
    download->didReceiveData(data);
    return true;
}

bool URLDownloader::didComplete(platform::HttpTask& task, const std::optional<platform::Error>& error) {
    auto download = owner(task);
    if (!download)
        return false;
    download->didComplete(error);
    return true;
}

} // namespace quoravel
