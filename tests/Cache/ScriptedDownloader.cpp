/*
 * Plays the server's side of a download in memory, so that a cache test decides when the response
 * and each chunk arrive. The downloader hands out transfers that start paused and share one server
 * object. Once started, a transfer moves only when step() is called on it, by a test or by
 * pumpAll(): first the response, then the body, passed to the delegate straight from the server's
 * content.
 */
#include "Cache/ScriptedDownloader.h"

#include <algorithm>

namespace quoravel::test {

std::vector<std::uint8_t> remoteBytes(std::uint64_t seed, std::int64_t size) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
        // Unsigned overflow wraps by definition, so a seed and offset give the same byte on every
        // platform.
        std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(i);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
    return bytes;
}

HttpRangeResponse ScriptedDownload::response() const {
    auto total = static_cast<std::int64_t>(server_->content.size());
    platform::HttpHeaders headers;
    if (server_->contentType)
        headers.add("Content-Type", *server_->contentType);
    int status = 200;
    std::int64_t length = total;
    if (span_.length() > 0 && server_->acceptsRanges) {
        status = 206;
        // The end offset is the last byte wanted, cut to the file's own: of 1000 bytes, a span of
        // 200 from 900 gives last 999, length 100 and "bytes 900-999/1000". A span past the end
        // gets length 0, not a negative one.
        std::int64_t last = std::min(span_.endOffset(), total - 1);
        length = std::max<std::int64_t>(0, last - span_.offset() + 1);
        headers.add(server_->contentRangeName, "bytes " + std::to_string(span_.offset()) + "-" +
                                                   std::to_string(last) + "/" + std::to_string(total));
    }
    if (server_->acceptsRanges)
        headers.add(server_->acceptRangesName, "bytes");
    if (server_->sendContentLength)
        headers.add("Content-Length", std::to_string(length));
    return HttpRangeResponse(platform::HttpResponse(status, std::move(headers), "https://example.test/audio.mp3"));
}

bool ScriptedDownload::step(std::int64_t bytes) {
    if (state_ != DownloadState::downloading)
        return false;
    // The response takes a step of its own, so step(0) is enough to deliver it.
    if (!responded_) {
        responded_ = true;
        auto answer = response();
        // What the session's download does before its delegate sees anything:
        // a range answered with another length is cancelled.
        if (span_.length() > 0 && answer.expectedContentLength() != span_.length()) {
            stop();
            return true;
        }
        auto delegate = delegate_.lock();
        if (!delegate || !delegate->downloadShouldAcceptResponse(*this, answer)) {
            stop();
            return true;
        }
        bodyOffset_ = answer.statusCode() == 206 ? span_.offset() : 0;
        bodyLength_ = answer.statusCode() == 206 ? answer.expectedContentLength()
                                                 : static_cast<std::int64_t>(server_->content.size());
        return true;
    }
    std::int64_t count = std::min(bytes, bodyLength_ - sent_);
    if (count > 0) {
        auto delegate = delegate_.lock();
        if (!delegate) {
            stop();
            return true;
        }
        std::span<const std::uint8_t> chunk(server_->content.data() + bodyOffset_ + sent_, static_cast<std::size_t>(count));
        sent_ += count;
        delegate->downloadDidReceiveData(*this, chunk);
    }
    // A delegate may pause the transfer while taking the last bytes. It then stays paused, and
    // after start() the next step moves nothing and stops it here.
    if (sent_ >= bodyLength_ && state_ == DownloadState::downloading)
        stop(); // the transfer completed
    return true;
}

std::shared_ptr<ByteRangeDownload> ScriptedDownloader::makeDownload(const Span& span, std::weak_ptr<DownloadDataSegment>) {
    auto download = std::make_shared<ScriptedDownload>(server_, span);
    // Held weakly, as the caller owns the download; entries of released ones stay, so made() still
    // counts them.
    downloads_.push_back(download);
    return download;
}

std::vector<std::shared_ptr<ScriptedDownload>> ScriptedDownloader::live() {
    std::vector<std::shared_ptr<ScriptedDownload>> out;
    for (auto& weak : downloads_)
        if (auto download = weak.lock())
            out.push_back(download);
    return out;
}

std::vector<std::shared_ptr<ScriptedDownload>> ScriptedDownloader::downloading() {
    std::vector<std::shared_ptr<ScriptedDownload>> out;
    for (auto& download : live())
        if (download->state() == DownloadState::downloading)
            out.push_back(download);
    return out;
}

void ScriptedDownloader::pumpAll(std::int64_t chunk) {
    for (int guard = 0; guard < 10'000'000; ++guard) {
        // Strong references keep this round's downloads alive through the callbacks; ones started
        // meanwhile join the next round.
        auto running = downloading();
        if (running.empty())
            return;
        for (auto& download : running)
            download->step(chunk);
    }
}

} // namespace quoravel::test
