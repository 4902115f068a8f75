#pragma once

// An in-process server for the cache's range requests, stepped by a
// benchmark: it stands in for the URL session, which is not what the cache
// benchmarks measure. Answers as a server that serves ranges would (200 for
// the whole file, 206 with "Content-Range" for a range) and hands out the
// body in the steps the benchmark asks for.

#include "Cache/ByteRangeDownloader.h"
#include "Cache/DownloadDelegate.h"
#include "Cache/HttpRangeResponse.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quoravel::bench {

struct Remote {
    std::vector<std::uint8_t> content;
};

class SteppedDownload final : public ByteRangeDownload {
public:
    SteppedDownload(std::shared_ptr<const Remote> remote, std::string url, const Span& span)
        : remote_(std::move(remote)), url_(std::move(url)), span_(span) {}
    ~SteppedDownload() override { stop(); }
    DownloadState state() const override { return state_; }
    const Span& span() const override { return span_; }
    void start() override {
        if (state_ == DownloadState::paused)
            state_ = DownloadState::downloading;
    }
    void pause() override {
        if (state_ == DownloadState::downloading)
            state_ = DownloadState::paused;
    }
    void stop() override {
        delegate_.reset();
        state_ = DownloadState::stopped;
    }
    void setDelegate(std::weak_ptr<DownloadDelegate> delegate) override { delegate_ = std::move(delegate); }

    // The response first, then up to `bytes` of the body per call; stopped
    // after the last byte.
    void step(std::int64_t bytes) {
        if (state_ != DownloadState::downloading)
            return;
        auto total = static_cast<std::int64_t>(remote_->content.size());
        if (!responded_) {
            responded_ = true;
            platform::HttpHeaders headers{{"Accept-Ranges", "bytes"}, {"Content-Type", "audio/mpeg"}};
            int status = 200;
            length_ = total;
            if (span_.length() > 0) {
                status = 206;
                offset_ = span_.offset();
                length_ = span_.length();
                headers.add("Content-Range", "bytes " + std::to_string(offset_) + "-" +
                                                 std::to_string(offset_ + length_ - 1) + "/" + std::to_string(total));
            }
            headers.add("Content-Length", std::to_string(length_));
            HttpRangeResponse response(platform::HttpResponse(status, std::move(headers), url_));
            auto delegate = delegate_.lock();
            if (!delegate || !delegate->downloadShouldAcceptResponse(*this, response))
                stop();
            return;
        }
        std::int64_t count = std::min(bytes, length_ - sent_);
        if (count > 0) {
            if (auto delegate = delegate_.lock()) {
                std::span<const std::uint8_t> chunk(remote_->content.data() + offset_ + sent_,
                                                    static_cast<std::size_t>(count));
                sent_ += count;
                delegate->downloadDidReceiveData(*this, chunk);
            }
        }
        if (sent_ >= length_)
            stop();
    }

private:
    std::shared_ptr<const Remote> remote_;
    std::string url_;
    Span span_;
    DownloadState state_ = DownloadState::paused;
    std::weak_ptr<DownloadDelegate> delegate_;
    bool responded_ = false;
    std::int64_t offset_ = 0, length_ = 0, sent_ = 0;
};

class SteppedDownloader final : public ByteRangeDownloader {
public:
    SteppedDownloader(std::shared_ptr<const Remote> remote, std::string url)
        : remote_(std::move(remote)), url_(std::move(url)) {}
    const std::string& url() const override { return url_; }
    std::shared_ptr<ByteRangeDownload> makeDownload(const Span& span, std::weak_ptr<DownloadDataSegment>) override {
        auto download = std::make_shared<SteppedDownload>(remote_, url_, span);
        downloads_.push_back(download);
        return download;
    }
    // A transfer that is running, if any.
    std::shared_ptr<SteppedDownload> running() {
        std::erase_if(downloads_, [](auto& weak) { return weak.expired(); });
        for (auto& weak : downloads_)
            if (auto d = weak.lock(); d && d->state() == DownloadState::downloading)
                return d;
        return nullptr;
    }

private:
    std::shared_ptr<const Remote> remote_;
    std::string url_;
    std::vector<std::weak_ptr<SteppedDownload>> downloads_;
};

} // namespace quoravel::bench
