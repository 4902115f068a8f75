#pragma once

#include "records/RecordExtras.h"
#include "records/RecordUrl.h"

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quoravel {

// The artist of a track. Value type, read and written on the main thread.
// Unlike the other records it keeps its key exactly as received.
class Artist {
public:
    static platform::Result<Artist> fromJson(const nlohmann::json& json, const RecordExtras& extras = {});
    nlohmann::json jsonObject() const;

    std::optional<platform::Url> url() const { return url_.url(); }
    void setUrl(std::optional<platform::Url> url) { url_ = RecordUrl::fromUrl(std::move(url)); }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    const std::string& slug() const { return slug_; }
    void setSlug(std::string slug) { slug_ = std::move(slug); }

private:
    RecordUrl url_;
    std::string name_;
    std::string key_;
    std::string slug_;
};

} // namespace quoravel
