/*
 * Declares a track value that is built from JSON, changed through plain setters and written back
 * to JSON.
 */
#pragma once

#include "records/Artist.h"
#include "records/RecordExtras.h"
#include "records/RecordUrl.h"

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quoravel {

// One track of a tracklist with its artist. Value type, main thread.
class Track {
public:
    // The extras do not affect the result, and callers may leave them out.
    static platform::Result<Track> fromJson(const nlohmann::json& json, const RecordExtras& extras = {});
    nlohmann::json jsonObject() const;

    const Artist& artist() const { return artist_; }
    void setArtist(Artist artist) { artist_ = std::move(artist); }
    // Returned by value from the stored RecordUrl, so changing the result does not change the
    // track; use setUrl for that.
    std::optional<platform::Url> url() const { return url_.url(); }
    void setUrl(std::optional<platform::Url> url) { url_ = RecordUrl::fromUrl(std::move(url)); }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // Percent-decoded.
    const std::string& key() const { return key_; }
    // Expects the decoded form, because jsonObject() encodes the key when it writes it.
    void setKey(std::string key) { key_ = std::move(key); }
    const std::string& slug() const { return slug_; }
    void setSlug(std::string slug) { slug_ = std::move(slug); }

private:
    Artist artist_;
    RecordUrl url_;
    std::string name_;
    std::string key_;
    std::string slug_;
};

} // namespace quoravel
