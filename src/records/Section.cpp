#include "records/Section.h"

#include "records/FieldReader.h"

namespace quoravel {

platform::Result<std::shared_ptr<Section>> Section::fromJson(const nlohmann::json& json, const RecordExtras&) {
    FieldReader in(json);
    auto kind = in.requiredText("section_type");
    std::optional<Type> type;
    if (in.ok()) {
        if (kind == "track") {
            if (const auto* value = in.requiredValue("track")) {
                auto track = Track::fromJson(*value);
                if (track)
                    type.emplace(std::in_place_type<Track>, std::move(*track));
                else
                    in.fail(track.error());
            }
        } else if (kind == "chapter") {
            auto name = in.requiredText("chapter");
            type.emplace(std::in_place_type<Chapter>, std::move(name));
        } else {
            in.fail("section_type", "neither \"track\" nor \"chapter\"");
        }
    }
    auto position = in.requiredInteger("position");
    auto startTime = in.optionalIntegerValue("start_time");
    if (!in.ok())
        return in.failure();
    return std::make_shared<Section>(std::move(*type), position, startTime);
}

nlohmann::json Section::jsonObject() const {
    nlohmann::json out = nlohmann::json::object();
    if (const auto* t = track()) {
        out["track"] = t->jsonObject();
        out["section_type"] = "track";
    } else if (const auto* c = chapter()) {
        out["chapter"] = c->name();
        out["section_type"] = "chapter";
    }
    out["position"] = position_;
    if (startTime_)
        out["start_time"] = *startTime_;
    return out;
}

} // namespace quoravel
