#pragma once

#include "platform/foundation/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

enum class ContentDecoding { None, Gzip };

// Follow: redirects are followed (the final URL is reported). Refuse: a 3xx
// reply is delivered as it is. Requests that carry credentials in their
// headers refuse, since the headers would go to wherever the redirect points.
enum class Redirects { Follow, Refuse };

// One request as HttpSession sends it. Header instructions keep their order:
// a set header goes out as given (an empty value is sent empty), a removed
// header is not sent at all, not even the default libcurl would add. A plain
// value: the session copies it to its worker.
class HttpRequest {
public:
    struct HeaderEntry {
        std::string name;
        // Absent: the header is removed.
        std::optional<std::string> value;
    };

    explicit HttpRequest(std::string url, std::string method = "GET");

    const std::string& url() const { return url_; }
    void setUrl(std::string url) { url_ = std::move(url); }
    // Any token: GET, POST, DELETE, HEAD, PUT...
    const std::string& method() const { return method_; }
    void setMethod(std::string method) { method_ = std::move(method); }

    // Replaces an earlier entry of the same name in place, else appends.
    void setHeader(std::string name, std::string value);
    void removeHeader(std::string name);
    const std::vector<HeaderEntry>& headerEntries() const { return headers_; }
    // The value that will be sent; none when unset or removed.
    std::optional<std::string> headerValue(std::string_view name) const;

    // Bytes, not text.
    const std::string& body() const { return body_; }
    void setBody(std::string body) { body_ = std::move(body); }

    // Longest quiet spell (no bytes either way, no connection progress)
    // before the transfer fails as timed out. Zero or less: never.
    Duration timeout() const { return timeout_; }
    void setTimeout(Duration timeout) { timeout_ = timeout; }

    // The longest the whole exchange may take, from its start to the last
    // byte of the reply, however steadily bytes arrive: a reply that
    // trickles or never ends fails as timed out (HttpErrorCode::TimedOut)
    // when it is reached, where the quiet-spell time-out above never comes.
    // Unset: HttpSessionConfiguration::wholeReplyDeadline for a request
    // sent with a completion handler, none for a streaming task (audio is
    // read in pieces for as long as it plays). Zero or less: none.
    std::optional<Duration> deadline() const { return deadline_; }
    void setDeadline(std::optional<Duration> deadline) { deadline_ = deadline; }

    // Gzip asks the server for gzip (Accept-Encoding) and hands back the
    // decoded body. A caller that sets its own Accept-Encoding naming gzip
    // wants this too, or it gets the compressed bytes.
    ContentDecoding contentDecoding() const { return decoding_; }
    void setContentDecoding(ContentDecoding decoding) { decoding_ = decoding; }

    Redirects redirects() const { return redirects_; }
    void setRedirects(Redirects redirects) { redirects_ = redirects; }

    // The most bytes of reply body (after decoding) the caller will take;
    // zero: no limit. A reply whose Content-Length announces more is refused
    // as its head arrives, before any of its body is read, and one that
    // grows past it (chunked, or longer than announced) is cut as the bytes
    // arrive; either way the transfer fails with
    // HttpErrorCode::ResponseTooLarge and nothing of the body is kept. The
    // body of a reply within it is held in one buffer of its announced
    // length. Each kind of request sets a limit that no real reply reaches.
    std::uint64_t maximumResponseBytes() const { return maximumResponseBytes_; }
    void setMaximumResponseBytes(std::uint64_t bytes) { maximumResponseBytes_ = bytes; }

private:
    void put(std::string name, std::optional<std::string> value);

    std::string url_;
    std::string method_;
    std::vector<HeaderEntry> headers_;
    std::string body_;
    Duration timeout_ = std::chrono::seconds(60);
    std::optional<Duration> deadline_;
    ContentDecoding decoding_ = ContentDecoding::None;
    Redirects redirects_ = Redirects::Follow;
    std::uint64_t maximumResponseBytes_ = 0;
};

} // namespace quoravel::platform
