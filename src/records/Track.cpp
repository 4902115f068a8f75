/*
 * Reads a track with its nested artist from JSON and writes the same five members back.
 */
#include "records/Track.h"

#include "records/FieldReader.h"
#include "records/JsonKeys.h"
#include "records/ServiceKey.h"

namespace quoravel {

platform::Result<Track> Track::fromJson(const nlohmann::json& json, const RecordExtras&) {
    FieldReader in(json);
    // Stays empty when the member is missing or the artist's own read fails. Both count as
    // failures of this reader, so *artist is reached only with a value.
    std::optional<Artist> artist;
    if (const auto* value = in.requiredValue("artist")) {
        auto read = Artist::fromJson(*value);
        if (read)
            artist = std::move(*read);
        else
            in.fail(read.error());
    }
    auto url = in.requiredText(JsonKeys::url);
    auto name = in.requiredText(JsonKeys::name);
    auto key = ServiceKey::decode(in.requiredText(JsonKeys::key));
    if (!key)
        in.fail(JsonKeys::key, "percent escapes do not decode");
    auto slug = in.requiredText("slug");
    if (!in.ok())
        return in.failure();
    // Filled only after the members have passed the check, so the caller gets either a complete
    // track or an error, not a half-read one.
    Track track;
    track.artist_ = std::move(*artist);
    track.url_ = RecordUrl::fromText(std::move(url));
    track.name_ = std::move(name);
    track.key_ = std::move(*key);
    track.slug_ = std::move(slug);
    return track;
}

nlohmann::json Track::jsonObject() const {
    nlohmann::json out = nlohmann::json::object();
    out["artist"] = artist_.jsonObject();
    out[JsonKeys::url] = url_.text();
    out[JsonKeys::name] = name_;
    out[JsonKeys::key] = ServiceKey::encodeForWriting(key_);
    out["slug"] = slug_;
    return out;
}

} // namespace quoravel
