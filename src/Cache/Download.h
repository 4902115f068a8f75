#pragma once

#include "Cache/ByteRangeDownload.h"
#include "Cache/DownloadDelegate.h"
#include "Cache/HttpRangeResponse.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"
#include "platform/net/HttpTask.h"
#include "platform/net/HttpTaskDelegate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel {

class DownloadDataSegment;
class DownloadManager;

enum class DownloadError { requestLengthNotEqualResponseLength, responseStartsElsewhere, responseRefused };

// One HTTP GET for one byte span of a remote file, run as a streaming task of
// the cache's shared session. It only fetches and forwards: the response goes
// to its delegate (the segment) for a verdict and the body bytes follow in
// arrival order. Main thread only. Owned by its segment; its URL downloader
// holds it weakly and routes its task's events to it. Released while not
// stopped, it stops itself.
class Download final : public ByteRangeDownload {
public:
    static constexpr const char* errorDomain = "DownloadError";

    // The request for `span` of `url`: "Range" only for a span of at least one
    // byte, with "If-Range" when a validator is known, and always
    // "Accept-Encoding: identity" so the body is the file's bytes.
    static platform::HttpRequest request(const std::string& url, const Span& span,
                                         const std::optional<std::string>& validator = std::nullopt);

    // A paused download; its task is made on the manager's session but not started.
    Download(const std::string& url, const Span& span, DownloadManager& manager,
             const std::optional<std::string>& validator = std::nullopt);
    ~Download() override;
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    DownloadState state() const override { return state_; }
    // Setting stopped from another state runs the finished handler once; when
    // the task ended by itself, the delegate hears downloadDidEnd first, or
    // downloadWasRefused when its response was refused.
    void setState(DownloadState state);
    const Span& span() const override { return span_; }
    void start() override;
    void pause() override;
    void stop() override;
    void setDelegate(std::weak_ptr<DownloadDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::shared_ptr<DownloadDelegate> delegate() const { return delegate_.lock(); }

    const std::shared_ptr<platform::HttpTask>& dataTask() const { return dataTask_; }
    // Run when the download becomes stopped, with the download.
    std::function<void(Download&)> downloadFinishedHandler;
    // The segment it fills; for the download-manager screen.
    std::weak_ptr<DownloadDataSegment> dataSegment;

    // From the URL downloader, for this download's task: exactly one verdict.
    platform::ResponseDisposition didReceiveResponse(const platform::HttpResponse& response);
    void didReceiveData(std::string_view bytes);
    // The task's end, with the session's error if any: the download is stopped.
    void didComplete(const std::optional<platform::Error>& error);
    // Why its response was refused; none while it was not.
    const std::optional<platform::Error>& refusal() const { return refusal_; }

private:
    // A 206 with exactly the asked bytes.
    bool isAskedPart(const HttpRangeResponse& response) const;
    platform::ResponseDisposition refuse(platform::Error why);

    DownloadState state_ = DownloadState::paused;
    // Its response was cancelled: the end of the task tells the delegate this.
    std::optional<platform::Error> refusal_;
    std::optional<platform::Error> endError_;
    std::shared_ptr<platform::HttpTask> dataTask_;
    std::weak_ptr<DownloadDelegate> delegate_;
    Span span_;
    // Body bytes before the asked span, when the whole file came for it.
    std::int64_t toSkip_ = 0;
};

} // namespace quoravel
