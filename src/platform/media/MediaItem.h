#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel::platform {

class MediaAsset;

enum class MediaItemStatus { Unknown, ReadyToPlay, Failed };

// One playable item: a URL the engine loads itself (http, https, file) or an
// asset whose bytes come from a resource-loader delegate. Main thread only.
// The player that holds the item is the only one that changes its status; it
// posts "MediaItemStatusDidChangeNotification" (object: the item) on every
// change and "MediaItemDidPlayToEndTimeNotification" when it played to its end.
class MediaItem : public Object {
public:
    static constexpr const char* StatusDidChangeNotification = "MediaItemStatusDidChangeNotification";
    static constexpr const char* DidPlayToEndTimeNotification = "MediaItemDidPlayToEndTimeNotification";
    // Domain of the errors a failed item carries.
    static constexpr const char* ErrorDomain = "MediaItemErrorDomain";
    enum ErrorCode : long {
        LoadingFailed = 1, // the engine could not open or decode it
        TimedOut = 2,      // it did not become ready within the player's load time-out
        UnsupportedURL = 3, // a scheme the engine does not load and no asset serves
        StreamFailed = 4,   // its bytes stopped coming while it played (an asset's read failed or timed out, a
                            // network transfer broke off, a playlist's segment could not be fetched)
        AudioOutputFailed = 5 // no sound output could be opened for it (no sound server, a wrong output named),
                              // or the sound server dropped its stream each time it was opened
    };

    static std::shared_ptr<MediaItem> withURL(std::string url);
    static std::shared_ptr<MediaItem> withAsset(std::shared_ptr<MediaAsset> asset);

    // Stream URLs that come from outside the program (pages, service
    // records) play only over https or through the app's own "streaming"
    // scheme, whose bytes an asset's loader serves. Files, bare paths, plain
    // HTTP and every other scheme are refused: a page must not make the
    // engine read local files or leave the encrypted network.
    static constexpr const char* streamingScheme = "streaming";
    static Result<void> checkStreamURL(std::string_view url);
    // An item for such a URL. A refused URL gives an item that is already
    // `Failed` with an `UnsupportedURL` error; it is for reporting, never
    // for a player.
    static std::shared_ptr<MediaItem> forStreamURL(std::string url);

    // Which further sources stream URLs may come from. The program keeps
    // `SecureOnly`; test programs, whose audio comes from loopback servers
    // over plain HTTP, allow those. Any thread.
    enum class StreamSources { SecureOnly, AlsoPlainHttpToLoopback };
    static void setStreamSourcesForTesting(StreamSources sources);
    static StreamSources streamSources();

    const std::string& url() const { return url_; }
    // The asset the item was made from; none for a plain URL item.
    const std::shared_ptr<MediaAsset>& asset() const { return asset_; }

    MediaItemStatus status() const { return status_; }
    // Set once the item failed; a readable description travels in the error.
    const std::optional<Error>& error() const { return error_; }
    // Seconds; none while unknown and for a live stream.
    std::optional<double> duration() const { return duration_; }

private:
    friend class MpvMediaPlayer;
    friend class ScriptedMediaPlayer;

    MediaItem(std::string url, std::shared_ptr<MediaAsset> asset);

    // Posts the status notification when the status changes.
    void setStatus(MediaItemStatus status, std::optional<Error> error = std::nullopt);
    void setDuration(std::optional<double> seconds) { duration_ = seconds; }
    void postDidPlayToEnd();

    std::string url_;
    std::shared_ptr<MediaAsset> asset_;
    MediaItemStatus status_ = MediaItemStatus::Unknown;
    std::optional<Error> error_;
    std::optional<double> duration_;
};

} // namespace quoravel::platform
