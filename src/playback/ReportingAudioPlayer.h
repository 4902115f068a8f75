#pragma once

#include "playback/AudioState.h"
#include "records/StreamInfo.h"
#include "platform/foundation/Object.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quoravel {

// The item a player has loaded, handed from an old player to a new one when
// playback moves between them.
struct AudioInfo {
    std::string setwaveId;
    StreamInfo streamInfo;
    nlohmann::json::object_t situation;
    std::string key;
};

// What every audio player the controller can select offers. Main thread
// only. Each implementation posts its four names on the default notification
// centre with itself as the object and no user info; observers read state,
// progress and duration back from the player.
class ReportingAudioPlayer : public platform::Object {
public:
    virtual const std::string& StateDidChangeNotificationName() const = 0;
    virtual const std::string& DidProgressNotificationName() const = 0;
    virtual const std::string& DidFinishPlayingNotificationName() const = 0;
    virtual const std::string& ErrorNotificationName() const = 0;

    virtual AudioState state() const = 0;
    // Whole seconds.
    virtual long long progress() const = 0;
    // Whole seconds, 0 while no length is known.
    virtual long long duration() const = 0;
    virtual std::optional<AudioInfo> audioInfo() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seekTo(long long seconds) = 0;
    virtual void load(const StreamInfo& streamInfo, const std::string& setwaveId, const std::string& key,
                      long long startSeconds, const nlohmann::json::object_t& situation, bool playOnLoad) = 0;
    virtual void clear() = 0;
};

} // namespace quoravel
