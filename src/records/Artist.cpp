#include "records/Artist.h"

#include "records/FieldReader.h"
#include "records/JsonKeys.h"

namespace quoravel {

platform::Result<Artist> Artist::fromJson(const nlohmann::json& json, const RecordExtras&) {
    FieldReader in(json);
    auto url = in.requiredText(JsonKeys::url);
    auto name = in.requiredText(JsonKeys::name);
    auto slug = in.requiredText("slug");
    auto key = in.requiredText(JsonKeys::key);
    if (!in.ok())
        return in.failure();
    Artist artist;
    artist.url_ = RecordUrl::fromText(std::move(url));
    artist.name_ = std::move(name);
    artist.key_ = std::move(key);
    artist.slug_ = std::move(slug);
    return artist;
}

nlohmann::json Artist::jsonObject() const {
    nlohmann::json out = nlohmann::json::object();
    out[JsonKeys::url] = url_.text();
    out[JsonKeys::name] = name_;
    out["slug"] = slug_;
    out[JsonKeys::key] = key_;
    return out;
}

} // namespace quoravel
