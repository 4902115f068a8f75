#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

#include <any>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace quoravel::platform {

// The now-playing entry: values by property key. Texts are std::string,
// counts and seconds std::int64_t or double as the caller gives them, the
// artwork a std::shared_ptr<MediaItemArtwork>.
using NowPlayingInfo = std::map<std::string, std::any>;

inline constexpr const char* MediaItemPropertyTitle = "title";
inline constexpr const char* MediaItemPropertyArtist = "artist";
inline constexpr const char* MediaItemPropertyAlbumTitle = "albumTitle";
inline constexpr const char* MediaItemPropertyAlbumArtist = "albumArtist";
inline constexpr const char* MediaItemPropertyAlbumTrackCount = "albumTrackCount";
inline constexpr const char* MediaItemPropertyAlbumTrackNumber = "albumTrackNumber";
inline constexpr const char* MediaItemPropertyPlaybackDuration = "playbackDuration";
inline constexpr const char* MediaItemPropertyArtwork = "artwork";
inline constexpr const char* NowPlayingInfoPropertyElapsedPlaybackTime = "elapsedPlaybackTime";
inline constexpr const char* NowPlayingInfoPropertyPlaybackRate = "playbackRate";

// The shared now-playing entry of the lock screen and headsets. Here it is
// only kept (tests read it; a desktop integration can show it) and every
// publication posts "NowPlayingInfoDidChangeNotification" with the centre as
// the object. Main thread only.
class NowPlayingInfoCenter : public Object {
public:
    static constexpr const char* DidChangeNotification = "NowPlayingInfoDidChangeNotification";

    static NowPlayingInfoCenter& defaultCenter();

    // Replaces the whole entry; none removes it.
    void setNowPlayingInfo(std::optional<NowPlayingInfo> info);
    const std::optional<NowPlayingInfo>& nowPlayingInfo() const { return info_; }
    std::size_t publicationCount() const { return publications_; }
    // Back to no entry and no publications (tests).
    void reset();

private:
    std::optional<NowPlayingInfo> info_;
    std::size_t publications_ = 0;
};

} // namespace quoravel::platform
