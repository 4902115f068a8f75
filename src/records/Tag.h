#pragma once

#include "records/RecordExtras.h"
#include "records/RecordUrl.h"

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quoravel {

// One label of a setwave. Value type, read and written on the main thread.
class Tag {
public:
    static platform::Result<Tag> fromJson(const nlohmann::json& json, const RecordExtras& extras = {});
    nlohmann::json jsonObject() const;

    std::optional<platform::Url> url() const { return url_.url(); }
    void setUrl(std::optional<platform::Url> url) { url_ = RecordUrl::fromUrl(std::move(url)); }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // Percent-decoded.
    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }

private:
    RecordUrl url_;
    std::string name_;
    std::string key_;
};

} // namespace quoravel
