#pragma once

#include "records/Chapter.h"
#include "records/RecordExtras.h"
#include "records/Track.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <variant>

namespace quoravel {

// One entry of a setwave's tracklist: a track or a chapter, its place in the
// list and, when the service knows it, the second at which it begins. Shared
// (the player publishes the current one as a notification's object); main
// thread only.
class Section : public platform::Object {
public:
    using Type = std::variant<Track, Chapter>;

    Section(Type type, std::int64_t position, std::optional<std::int64_t> startTime = std::nullopt)
        : type_(std::move(type)), position_(position), startTime_(startTime) {}

    // A "section_type" other than "track" or "chapter" makes the section, and
    // so its setwave, unreadable: there is no third kind to hold it.
    static platform::Result<std::shared_ptr<Section>> fromJson(const nlohmann::json& json,
                                                               const RecordExtras& extras = {});
    nlohmann::json jsonObject() const;

    const Type& type() const { return type_; }
    void setType(Type type) { type_ = std::move(type); }
    const Track* track() const { return std::get_if<Track>(&type_); }
    const Chapter* chapter() const { return std::get_if<Chapter>(&type_); }
    std::int64_t position() const { return position_; }
    void setPosition(std::int64_t position) { position_ = position; }
    std::optional<std::int64_t> startTime() const { return startTime_; }
    void setStartTime(std::optional<std::int64_t> startTime) { startTime_ = startTime; }

private:
    Type type_;
    std::int64_t position_ = 0;
    std::optional<std::int64_t> startTime_;
};

} // namespace quoravel
