#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/media/MediaItem.h"

#include <functional>
#include <memory>
#include <optional>

namespace quoravel::platform {

enum class MediaPlayerStatus { Unknown, ReadyToPlay, Failed };

// The media player: plays one item at a time. Main thread only; every event
// (item status, played to end, seek completion) reaches the main loop, never
// a caller's stack. Implemented over libmpv (MpvMediaPlayer) and by a scripted
// stand-in that tests step by hand (ScriptedMediaPlayer).
class MediaPlayer : public Object {
public:
    // The player's own readiness: whether its engine runs.
    virtual MediaPlayerStatus status() const = 0;
    virtual std::optional<Error> error() const = 0;

    virtual std::shared_ptr<MediaItem> currentItem() const = 0;
    // Replaces the current item (none stops playback). A seek still running
    // completes with finished = false.
    virtual void replaceCurrentItem(std::shared_ptr<MediaItem> item) = 0;

    // 0 (paused) or 1 (playing); any other non-zero rate plays at 1.
    virtual double rate() const = 0;
    virtual void setRate(double rate) = 0;

    // Seconds into the current item; none without an item or when the clock
    // is not a finite number.
    virtual std::optional<double> currentTime() const = 0;

    // The completion runs once on the main loop: true when the seek ended at
    // its target, false when it failed or a later seek or another item
    // replaced it.
    virtual void seek(double seconds, std::function<void(bool finished)> completion) = 0;

    virtual bool allowsExternalPlayback() const = 0;
    virtual void setAllowsExternalPlayback(bool allows) = 0;
};

} // namespace quoravel::platform
