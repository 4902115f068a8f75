#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"

#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct mpv_handle;
struct mpv_stream_cb_info;

namespace quoravel::platform {

class CustomSchemeStream;
class MediaAsset;
class RunLoop;

// The custom schemes of one engine instance: registers them with libmpv's
// stream callbacks, maps the asset URLs the player loads to their assets and
// keeps the streams it opened so teardown can fail them all first. Register
// and map on the main thread; `open` runs on the engine's thread. Owned by
// the player and destroyed only after the engine is.
class CustomSchemeProtocol {
public:
    CustomSchemeProtocol(RunLoop& loop, Duration readTimeout) : loop_(loop), readTimeout_(readTimeout) {}

    // Main thread. Registers the scheme once per engine; rejects schemes the
    // engine loads itself and malformed names.
    Result<void> registerScheme(mpv_handle* handle, const std::string& scheme);
    void setAsset(const std::string& url, std::weak_ptr<MediaAsset> asset);
    // Main thread, when the player moves off its item: fails the streams
    // opened so far (the engine cannot cancel a stream that is still opening)
    // and forgets the asset URLs, so a late open of the old item fails too.
    void abortStreams();
    // Main thread, before the engine is destroyed: every open, read and seek
    // from now on fails at once, so the engine's threads can end.
    void abortAll();
    // Main thread. Why a stream of the current item failed its latest read,
    // if one did (see CustomSchemeStream::failure).
    std::optional<Error> streamFailure() const;

    static bool isValidScheme(const std::string& scheme);

private:
    static int open(void* self, char* uri, ::mpv_stream_cb_info* info);

    RunLoop& loop_;
    const Duration readTimeout_;
    mutable std::mutex mutex_;
    bool terminating_ = false;
    std::set<std::string> schemes_;
    std::map<std::string, std::weak_ptr<MediaAsset>> assets_;
    // Every stream opened for the current item, and those of earlier items,
    // all kept until the engine is gone (see closeStream); an aborted stream
    // has already let go of its bytes.
    std::vector<std::shared_ptr<CustomSchemeStream>> streams_;
    std::vector<std::shared_ptr<CustomSchemeStream>> retired_;
};

} // namespace quoravel::platform
