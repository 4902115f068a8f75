#pragma once

#include "records/SeekRestriction.h"
#include "records/StreamInfo.h"
#include "shell/CarPlay/ContentItem.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quoravel::shell {

// An item of the car dashboard for one setwave that the listener can play.
// Besides the browsable keys (ContentItem) its object carries
//   "id" (integer or string, required)  the setwave's id
//   "situation" (object, required)      passed on with its queue entry
//   "stream_info" (object, required)    read by StreamInfo
//   "seek_restriction" (string)         "forwards_only", "5_minute_seeks", "none"
//   "progress", "duration" (numbers)    seconds listened to, and the length
// Main thread only.
class PlayableContentItem : public ContentItem {
public:
    using Situation = nlohmann::json::object_t;

    // None when a browsable or a playable required key is missing or
    // mistyped, or "seek_restriction" is a string outside the three values
    // (guessing would loosen a rights rule): such an object is left out.
    static std::shared_ptr<PlayableContentItem> fromJson(const nlohmann::json& object,
                                                         const std::shared_ptr<ImageFetcher>& artworkFetcher);

    const std::string& setwaveId() const { return setwaveId_; }
    const Situation& situation() const { return situation_; }
    const StreamInfo& streamInfo() const { return streamInfo_; }
    // Seconds; read only when "progress" is a number too.
    std::optional<float> duration() const { return duration_; }
    SeekRestriction seekRestriction() const { return seekRestriction_; }

private:
    explicit PlayableContentItem(std::string identifier) : ContentItem(std::move(identifier)) {}

    std::string setwaveId_;
    Situation situation_;
    StreamInfo streamInfo_;
    std::optional<float> duration_;
    SeekRestriction seekRestriction_ = SeekRestriction::None;
};

} // namespace quoravel::shell
