/*
 * Reads a tag from JSON and writes it back, holding its key percent-decoded in between.
 */
#include "records/Tag.h"

#include "records/FieldReader.h"
#include "records/JsonKeys.h"
#include "records/ServiceKey.h"

namespace quoravel {

platform::Result<Tag> Tag::fromJson(const nlohmann::json& json, const RecordExtras&) {
    FieldReader in(json);
    auto url = in.requiredText(JsonKeys::url);
    auto name = in.requiredText(JsonKeys::name);
    auto rawKey = in.requiredText(JsonKeys::key);
    auto key = ServiceKey::decode(rawKey);
    // Recorded in the reader instead of returned at once, so the one in.ok() check covers this
    // failure with the others and *key is not reached without a value.
    if (!key)
        in.fail(JsonKeys::key, "percent escapes do not decode");
    if (!in.ok())
        return in.failure();
    Tag tag;
    tag.url_ = RecordUrl::fromText(std::move(url));
    tag.name_ = std::move(name);
    tag.key_ = std::move(*key);
    return tag;
}

nlohmann::json Tag::jsonObject() const {
    nlohmann::json out = nlohmann::json::object();
    out[JsonKeys::url] = url_.text();
    out[JsonKeys::name] = name_;
    out[JsonKeys::key] = ServiceKey::encodeForWriting(key_);
    return out;
}

} // namespace quoravel
