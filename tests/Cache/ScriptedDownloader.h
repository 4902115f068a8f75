#pragma once

#include "Cache/ByteRangeDownload.h"
#include "Cache/ByteRangeDownloader.h"
#include "Cache/DownloadDelegate.h"
#include "Cache/HttpRangeResponse.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::test {

// Deterministic bytes of a remote file: each byte follows from the seed and
// its offset, so a failure reproduces and any served byte can be checked.
std::vector<std::uint8_t> remoteBytes(std::uint64_t seed, std::int64_t size);

// A remote file and the server answering range requests for it, stepped by
// the test. It stands in for the URL session's transfers, which are built
// elsewhere; responses are what a real server sends (200 for the whole file,
// 206 with "Content-Range" for a range).
struct ScriptedServer {
    std::vector<std::uint8_t> content;
    bool acceptsRanges = true;
    std::optional<std::string> contentType = std::string("audio/mpeg");
    // How the server spells its range header (servers differ in case).
    std::string contentRangeName = "Content-Range";
    std::string acceptRangesName = "Accept-Ranges";
    bool sendContentLength = true;
};

class ScriptedDownload final : public ByteRangeDownload {
public:
    ScriptedDownload(std::shared_ptr<ScriptedServer> server, const Span& span) : server_(std::move(server)), span_(span) {}
    ~ScriptedDownload() override { stop(); }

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
        if (state_ == DownloadState::stopped)
            return;
        delegate_.reset();
        state_ = DownloadState::stopped;
    }
    void setDelegate(std::weak_ptr<DownloadDelegate> delegate) override { delegate_ = std::move(delegate); }

    // The response as the server would send it now.
    HttpRangeResponse response() const;
    // Sends the response when not yet sent, then up to `bytes` body bytes; the
    // transfer completes (stopped) after its last byte. False when nothing moved.
    bool step(std::int64_t bytes);
    bool responded() const { return responded_; }
    std::int64_t sent() const { return sent_; }

private:
    std::shared_ptr<ScriptedServer> server_;
    Span span_;
    DownloadState state_ = DownloadState::paused;
    std::weak_ptr<DownloadDelegate> delegate_;
    bool responded_ = false;
    std::int64_t sent_ = 0;
    std::int64_t bodyOffset_ = 0;
    std::int64_t bodyLength_ = 0;
};

class ScriptedDownloader final : public ByteRangeDownloader {
public:
    ScriptedDownloader(std::string url, std::shared_ptr<ScriptedServer> server)
        : url_(std::move(url)), server_(std::move(server)) {}

    const std::string& url() const override { return url_; }
    std::shared_ptr<ByteRangeDownload> makeDownload(const Span& span, std::weak_ptr<DownloadDataSegment>) override;

    // Live downloads made so far, oldest first.
    std::vector<std::shared_ptr<ScriptedDownload>> live();
    std::vector<std::shared_ptr<ScriptedDownload>> downloading();
    // Moves every running transfer, `chunk` bytes at a time, until none runs.
    void pumpAll(std::int64_t chunk = 64 * 1024);
    std::size_t made() const { return downloads_.size(); }
    const std::shared_ptr<ScriptedServer>& server() const { return server_; }

private:
    std::string url_;
    std::shared_ptr<ScriptedServer> server_;
    std::vector<std::weak_ptr<ScriptedDownload>> downloads_;
};

} // namespace quoravel::test
