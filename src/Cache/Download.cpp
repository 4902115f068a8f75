/*
 * Fetches one byte span over HTTP and forwards the body to a delegate once the response has passed
 * its checks. The constructor builds the request and its task; didReceiveResponse gives the
 * verdict, and didReceiveData then passes the bytes on, dropping a prefix when a whole file came
 * for a range. A refusal only stores its reason and cancels: the delegate hears it later, when the
 * task's end comes through didComplete and setState. Both stop and didComplete end in setState,
 * which makes the closing calls.
 */
#include "Cache/Download.h"

#include "Cache/CacheSettings.h"
#include "Cache/DownloadManager.h"
#include "Cache/HttpRangeResponse.h"
#include "platform/services/CrashReporter.h"

#include <algorithm>

namespace quoravel {

platform::HttpRequest Download::request(const std::string& url, const Span& span,
                                        const std::optional<std::string>& validator) {
    platform::HttpRequest request(url);
    if (span.length() >= 1) {
        // Both ends of an HTTP range are inclusive: 50 bytes from offset 100 are asked as
        // "bytes=100-149".
        request.setHeader("Range", "bytes=" + std::to_string(span.offset()) + "-" + std::to_string(span.endOffset()));
        // If the file no longer matches the validator, the server answers 200 with the whole file
        // instead of a part, so bytes of two versions aren't joined unnoticed.
        if (validator)
            request.setHeader("If-Range", *validator);
    }
    request.setHeader("Accept-Encoding", "identity");
    return request;
}

Download::Download(const std::string& url, const Span& span, DownloadManager& manager,
                   const std::optional<std::string>& validator)
    : dataTask_(manager.dataTask(request(url, span, validator))), span_(span) {}

// A download not yet stopped still runs its finished handler from here, so the handler must not
// keep the reference it is given.
Download::~Download() {
    stop();
}

void Download::setState(DownloadState state) {
    if (state == state_)
        return;
    // Set before the callbacks, so a delegate or handler that calls stop() returns at once instead
    // of running them again.
    state_ = state;
    if (state != DownloadState::stopped)
        return;
    // stop() lets the delegate go first, so only a task that ended on its own
    // gets here with one.
    if (auto delegate = delegate_.lock()) {
        // The refusal goes first: the end error of a task cancelled for it would hide the real
        // reason.
        if (refusal_)
            delegate->downloadWasRefused(*this, *refusal_);
        else
            delegate->downloadDidEnd(*this, endError_);
    }
    if (downloadFinishedHandler) {
        // The handler may drop the last reference to its own closure.
        auto handler = downloadFinishedHandler;
        handler(*this);
    }
}

void Download::didComplete(const std::optional<platform::Error>& error) {
    if (state_ == DownloadState::stopped)
        return;
    // Stored before the state changes, because setState hands it to the delegate.
    endError_ = error;
    setState(DownloadState::stopped);
}

void Download::start() {
    if (state_ != DownloadState::paused)
        return;
    dataTask_->resume();
    setState(DownloadState::downloading);
}

void Download::pause() {
    if (state_ != DownloadState::downloading)
        return;
    dataTask_->suspend();
    setState(DownloadState::paused);
}

void Download::stop() {
    if (state_ == DownloadState::stopped)
        return;
    // Besides silencing the end, this makes didReceiveData drop any bytes that still arrive after
    // the cancel.
    delegate_.reset();
    dataTask_->cancel();
    setState(DownloadState::stopped);
}

platform::ResponseDisposition Download::didReceiveResponse(const platform::HttpResponse& response) {
    HttpRangeResponse rangeResponse(response);
    const std::string asked =
        span_.length() >= 1 ? "bytes=" + std::to_string(span_.offset()) + "-" + std::to_string(span_.endOffset())
                            : std::string("the whole file");
    // No success and no 416 (which names the file's size): nothing of the file.
    const int status = response.statusCode();
    if ((status < 200 || status > 299) && status != 416)
        return refuse(platform::Error(errorDomain, static_cast<long>(DownloadError::responseRefused),
                                      "HTTP " + std::to_string(status) + " for " + asked + " of " + response.url()));
    // A part of another size of file, a 416 naming the size or a whole file
    // answering "If-Range" may say the remote file changed; the delegate must
    // hear that before the checks below refuse the answer as merely malformed.
    auto refusedByDelegate = [&] {
        auto range = response.header("Content-Range");
        return refuse(platform::Error(errorDomain, static_cast<long>(DownloadError::responseRefused),
                                      "HTTP " + std::to_string(status) + " for " + asked +
                                          (range ? " (Content-Range: " + *range + ")" : std::string()) + " of " +
                                          response.url() + " refused"));
    };
    bool heard = false;
    // A 200 or 416 comes through here, as does a 206 of another length or start. `heard` keeps the
    // delegate from being asked again at the end.
    if (span_.length() >= 1 && !isAskedPart(rangeResponse)) {
        auto delegate = delegate_.lock();
        // With the delegate gone nobody can take the bytes, so that counts as a refusal.
        if (!delegate || !delegate->downloadShouldAcceptResponse(*this, rangeResponse))
            return refusedByDelegate();
        heard = true;
    }
    // The whole file for a range: what a server or proxy that serves no
    // ranges sends. The delegate took it for the same version, so the asked
    // bytes are in it: they are kept and the ones before them let pass.
    if (heard && status == 200 && response.expectedContentLength() >= span_.upTo())
        if (auto delegate = delegate_.lock(); delegate && delegate->downloadTakesWholeFileForRange(*this)) {
            CacheSettings::log("Asked " + asked + " of " + response.url() +
                               ", got the whole file: skipping its first " + std::to_string(span_.offset()) + " bytes");
            // For bytes 100-149 of a 1000-byte file, 100 bytes are skipped. The return is needed
            // here, as the length check below would refuse 1000 bytes for a span of 50.
            toSkip_ = span_.offset();
            return platform::ResponseDisposition::Allow;
        }
    if (span_.length() >= 1 && span_.length() != response.expectedContentLength()) {
        std::string message = "Requested Length " + std::to_string(span_.length()) +
                              "bytes does not equal response length " +
                              std::to_string(response.expectedContentLength()) + "bytes" + "\n\nRESPONSE:\n " +
                              response.description();
        if (auto logger = CacheSettings::logger())
            logger->logMessage(message);
        platform::Error error(errorDomain, static_cast<long>(DownloadError::requestLengthNotEqualResponseLength),
                              "requestLengthNotEqualResponseLength");
        // The crash reporter gets only the fixed text; the span, sizes and URL go into the refusal
        // for the delegate.
        platform::CrashReporter::shared().recordError(error);
        return refuse(platform::Error(error.domain, error.code,
                                      "asked " + asked + " (" + std::to_string(span_.length()) +
                                          " bytes), got " + std::to_string(response.expectedContentLength()) +
                                          " bytes of " + response.url()));
    }
    // Bytes of the right length from another place would land at the wrong offset.
    if (span_.length() >= 1 && rangeResponse.firstByte() != span_.offset()) {
        if (auto logger = CacheSettings::logger())
            logger->logMessage("Requested bytes from " + std::to_string(span_.offset()) +
                               " but the response starts elsewhere\n\nRESPONSE:\n " + response.description());
        platform::CrashReporter::shared().recordError(platform::Error(
            errorDomain, static_cast<long>(DownloadError::responseStartsElsewhere), "responseStartsElsewhere"));
        auto range = response.header("Content-Range");
        return refuse(platform::Error(errorDomain, static_cast<long>(DownloadError::responseStartsElsewhere),
                                      "asked " + asked + ", got Content-Range: " + range.value_or("none") + " of " +
                                          response.url()));
    }
    if (heard)
        return platform::ResponseDisposition::Allow;
    // Reached by an exact part, or by any successful or 416 answer when the span has no length and
    // the range checks were skipped.
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->downloadShouldAcceptResponse(*this, rangeResponse))
        return refusedByDelegate();
    return platform::ResponseDisposition::Allow;
}

// Leaves the state alone: the download becomes stopped only when the cancelled task reports its
// end.
platform::ResponseDisposition Download::refuse(platform::Error why) {
    refusal_ = std::move(why);
    return platform::ResponseDisposition::Cancel;
}

bool Download::isAskedPart(const HttpRangeResponse& response) const {
    return response.statusCode() == 206 && response.expectedContentLength() == span_.length() &&
           response.firstByte() == span_.offset();
}

void Download::didReceiveData(std::string_view bytes) {
    // The skip may cross chunks: with 100 to skip and two chunks of 60, the first is dropped whole
    // and the second loses 40 and forwards 20. Only the front is cut; bytes after the span are
    // forwarded too.
    if (toSkip_ > 0) {
        auto skipped = std::min<std::int64_t>(toSkip_, static_cast<std::int64_t>(bytes.size()));
        toSkip_ -= skipped;
        bytes.remove_prefix(static_cast<std::size_t>(skipped));
        if (bytes.empty())
            return;
    }
    if (auto delegate = delegate_.lock())
        delegate->downloadDidReceiveData(
            *this, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace quoravel
