#pragma once

#include "playback/SetwavePlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaItemArtwork.h"
#include "platform/media/NowPlayingInfoCenter.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

class SetwaveFetcher;

// Keeps the now-playing entry (lock screen, headsets) in step with the
// controller's current entry, section, position, state and artwork; pauses
// on an audio-session interruption and resumes after it when the system
// suggests it; switches remote-control reception on. Main thread only.
// Shares the controller and the fetchers; made once at start-up.
class SetwavePlayerManager : public std::enable_shared_from_this<SetwavePlayerManager> {
public:
    static constexpr const char* kArtworkSize = "640wx640h";

    // Call `start` right after construction (it needs the shared owner).
    SetwavePlayerManager(std::shared_ptr<SetwavePlayer> player, std::shared_ptr<SetwaveFetcher> setwaveFetcher,
                         std::shared_ptr<ImageFetching> imageFetcher);
    static std::shared_ptr<SetwavePlayerManager> create(std::shared_ptr<SetwavePlayer> player,
                                                        std::shared_ptr<SetwaveFetcher> setwaveFetcher,
                                                        std::shared_ptr<ImageFetching> imageFetcher);

    bool playingBeforeInterruption = false;

    void updateNowPlayingInfo();
    void audioSessionInterruption(const platform::Notification& notification);

private:
    void start();
    void buildNowPlayingInfo(const std::shared_ptr<Setwave>& setwave, const std::shared_ptr<SetwaveListItem>& item);

    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    std::shared_ptr<ImageFetching> imageFetcher_;
    std::shared_ptr<SetwavePlayer> player_;
    // Artwork is remembered by setwave key: every read of a record makes a
    // new object, so identity would refetch on every build.
    std::optional<std::string> lastSeenSetwaveKey_;
    std::shared_ptr<platform::MediaItemArtwork> lastSeenArtwork_;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace quoravel
