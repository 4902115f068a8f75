/*
 * Connects libmpv's stream callbacks to CustomSchemeStream objects. A scheme is registered once,
 * each URL is mapped to its asset, and the engine's later open looks the URL up and starts a
 * stream, whose raw pointer becomes the cookie for the other callbacks. One mutex guards the maps
 * and stream lists shared by the main thread and the engine's thread; it is released before a
 * stream is opened or aborted.
 */
#include "platform/media/CustomSchemeProtocol.h"

#include "platform/media/CustomSchemeStream.h"

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <algorithm>
#include <cctype>

namespace quoravel::platform {

namespace {

// The cookie is the stream itself, owned by the protocol until the engine is
// destroyed: libmpv may still call a stream's cancel callback just after its
// close callback returned, so closing must not free it.
CustomSchemeStream& streamOf(void* cookie) { return *static_cast<CustomSchemeStream*>(cookie); }

int64_t readStream(void* cookie, char* buffer, uint64_t size) { return streamOf(cookie).read(buffer, size); }
int64_t seekStream(void* cookie, int64_t offset) { return streamOf(cookie).seek(offset); }
int64_t sizeOfStream(void* cookie) { return streamOf(cookie).size(); }
void cancelStream(void* cookie) { streamOf(cookie).abort(); }
// Cancel and close may both arrive for one stream; abort does nothing the second time.
void closeStream(void* cookie) { streamOf(cookie).abort(); }

// Schemes the engine opens by itself (or that would reach its internal
// protocols); a custom scheme must be none of them.
const std::set<std::string>& engineSchemes() {
    static const std::set<std::string> schemes = {
        "http", "https", "file", "ftp", "rtmp", "rtsp", "udp", "tcp", "tls", "hls", "crypto", "data",
        "memory", "lavf", "av", "edl", "fd", "fdclose", "null", "slice", "cycle", "mf", "dvd", "bd",
        "cdda", "dvb", "smb", "nfs", "sftp", "appending", "concat", "subfile", "pipe", "ytdl"};
    return schemes;
}

} // namespace

// Accepts "my-app2" but refuses "2app", "MyApp" and the empty string. Capitals pass the
// first-letter test and fail in the loop.
bool CustomSchemeProtocol::isValidScheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    for (char c : scheme) {
        if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) &&
            c != '+' && c != '-' && c != '.')
            return false;
    }
    return !engineSchemes().contains(scheme);
}

Result<void> CustomSchemeProtocol::registerScheme(mpv_handle* handle, const std::string& scheme) {
    {
        std::lock_guard lock(mutex_);
        // libmpv refuses a scheme already added to the handle, so a repeated registration has to
        // succeed here without reaching it.
        if (schemes_.contains(scheme))
            return {};
    }
    if (!isValidScheme(scheme))
        return makeError("CustomSchemeProtocolErrorDomain", 1, "not a custom scheme: " + scheme);
    // The engine keeps this pointer and hands it to open, so the object must not move or die
    // before the engine does.
    int status = mpv_stream_cb_add_ro(handle, scheme.c_str(), this, &CustomSchemeProtocol::open);
    if (status < 0)
        return makeError("CustomSchemeProtocolErrorDomain", 2,
                         "could not register the scheme " + scheme + ": " + mpv_error_string(status));
    std::lock_guard lock(mutex_);
    schemes_.insert(scheme);
    return {};
}

void CustomSchemeProtocol::setAsset(const std::string& url, std::weak_ptr<MediaAsset> asset) {
    std::lock_guard lock(mutex_);
    assets_[url] = std::move(asset);
}

void CustomSchemeProtocol::abortAll() {
    {
        std::lock_guard lock(mutex_);
        // Set before the streams are aborted: an open that takes the mutex later sees the flag and
        // fails, and one that took it earlier has already listed its stream for abortStreams to
        // find. Nothing clears the flag.
        terminating_ = true;
    }
    abortStreams();
}

void CustomSchemeProtocol::abortStreams() {
    std::vector<std::shared_ptr<CustomSchemeStream>> live;
    {
        std::lock_guard lock(mutex_);
        assets_.clear();
        live = streams_;
        // The engine may still hold these streams as cookies, so ownership moves to the retired
        // list instead of ending. Their failures no longer show in streamFailure.
        retired_.insert(retired_.end(), streams_.begin(), streams_.end());
        streams_.clear();
    }
    for (auto& stream : live)
        stream->abort();
}

std::optional<Error> CustomSchemeProtocol::streamFailure() const {
    std::lock_guard lock(mutex_);
    // Newest first, skipping streams without a failure. Each stream's own mutex is taken while
    // this one is held, so a stream must not call back into the protocol under its lock.
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
        if (auto failure = (*it)->failure())
            return failure;
    return std::nullopt;
}

int CustomSchemeProtocol::open(void* self, char* uri, mpv_stream_cb_info* info) {
    auto& protocol = *static_cast<CustomSchemeProtocol*>(self);
    std::shared_ptr<CustomSchemeStream> stream;
    {
        std::lock_guard lock(protocol.mutex_);
        auto it = protocol.assets_.find(uri);
        if (protocol.terminating_ || it == protocol.assets_.end())
            return MPV_ERROR_LOADING_FAILED;
        stream = std::make_shared<CustomSchemeStream>(uri, it->second, protocol.loop_, protocol.readTimeout_);
        // Listed before it is opened, so that abortStreams can wake it while it waits for its
        // first answer.
        protocol.streams_.push_back(stream);
    }
    // May block until the read time-out. The answer comes through the main loop, so holding the
    // mutex here could stall the very thread being waited for.
    if (!stream->open()) {
        stream->abort();
        return MPV_ERROR_LOADING_FAILED;
    }
    // A borrowed pointer; the protocol's lists keep the stream alive.
    info->cookie = stream.get();
    info->read_fn = &readStream;
    info->seek_fn = &seekStream;
    info->size_fn = &sizeOfStream;
    info->close_fn = &closeStream;
    info->cancel_fn = &cancelStream;
    return 0;
}

} // namespace quoravel::platform
