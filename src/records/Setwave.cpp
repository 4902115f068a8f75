#include "records/Setwave.h"

#include "records/FieldReader.h"
#include "records/JsonKeys.h"
#include "records/ServiceKey.h"
#include "records/SetwaveStore.h"
#include "records/SetwaveSyncer.h"
#include "records/SetwaveUpdate.h"

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/NotificationCenter.h"

namespace quoravel {

namespace {

template <class Record, class Out>
void readEach(FieldReader& in, const nlohmann::json* array, std::vector<Out>& out) {
    if (!array || !in.ok())
        return;
    out.reserve(array->size());
    for (const auto& element : *array) {
        auto read = Record::fromJson(element);
        if (!read) {
            in.fail(read.error());
            return;
        }
        out.push_back(std::move(*read));
    }
}

} // namespace

Setwave::Setwave(Passkey) {}
Setwave::~Setwave() = default;

platform::Result<std::shared_ptr<Setwave>> Setwave::fromJson(const nlohmann::json& json, const RecordExtras& extras) {
    FieldReader in(json);
    auto info = in.requiredText("description");
    auto playCount = in.requiredInteger("play_count");
    auto key = ServiceKey::decode(in.requiredText(JsonKeys::key));
    if (!key)
        in.fail(JsonKeys::key, "percent escapes do not decode");
    std::optional<platform::WallTime> createdTime;
    if (auto text = in.tolerantText("created_time"))
        createdTime = platform::DateFormat::parseCreatedTime(*text);
    auto audioLength = in.optionalInteger("audio_length");
    auto name = in.requiredText(JsonKeys::name);
    auto url = in.requiredText(JsonKeys::url);

    std::vector<Tag> tags;
    readEach<Tag>(in, in.requiredArray("tags"), tags);

    const nlohmann::json* sectionsArray = in.requiredArray("sections");
    bool restricted = false;
    if (sectionsArray && sectionsArray->empty()) {
        if (const auto* restrictedArray = in.optionalArray("soundexchange_sections")) {
            sectionsArray = restrictedArray;
            restricted = true;
        }
    }
    std::vector<std::shared_ptr<Section>> sections;
    readEach<Section>(in, sectionsArray, sections);

    std::optional<Pictures> pictures = Pictures::readMember(in, key);
    auto favorited = in.optionalBool("favorited");
    auto reposted = in.optionalBool("reposted");
    auto isListenLater = in.optionalBool("is_listen_later");
    std::optional<HexColor> color;
    if (auto text = in.optionalText("picture_primary_color"))
        color = HexColor::scan(*text);
    std::shared_ptr<User> user;
    if (const auto* value = in.requiredValue("user")) {
        auto read = User::fromJson(*value);
        if (read)
            user = std::move(*read);
        else
            in.fail(read.error());
    }
    if (!in.ok())
        return in.failure();

    auto setwave = std::make_shared<Setwave>(Passkey{});
    setwave->info_ = std::move(info);
    setwave->playCount_ = playCount;
    setwave->key_ = std::move(*key);
    setwave->createdTime_ = createdTime;
    setwave->audioLength_ = audioLength;
    setwave->name_ = std::move(name);
    setwave->url_ = RecordUrl::fromText(std::move(url));
    setwave->tags_ = std::move(tags);
    setwave->sections_ = std::move(sections);
    setwave->pictures_ = std::move(*pictures);
    setwave->user_ = std::move(user);
    setwave->favorited_ = favorited;
    setwave->reposted_ = reposted;
    setwave->isListenLater_ = isListenLater;
    setwave->soundExchangeRestrictions_ = restricted;
    setwave->picturePrimaryColor_ = color;
    setwave->setwaveSyncer_ = std::make_unique<SetwaveSyncer>(setwave, extras.setwaveStore);
    return setwave;
}

nlohmann::json Setwave::jsonObject() const {
    nlohmann::json out = nlohmann::json::object();
    out["description"] = info_;
    out["play_count"] = playCount_;
    out[JsonKeys::key] = ServiceKey::encodeForWriting(key_);
    if (createdTime_)
        out["created_time"] = platform::DateFormat::formatCreatedTime(*createdTime_);
    out["audio_length"] = audioLength_;
    out[JsonKeys::name] = name_;
    out[JsonKeys::url] = url_.text();
    auto tags = nlohmann::json::array();
    for (const auto& tag : tags_)
        tags.push_back(tag.jsonObject());
    out["tags"] = std::move(tags);
    auto sections = nlohmann::json::array();
    for (const auto& section : sections_)
        sections.push_back(section->jsonObject());
    // The rights flag lives only in where the tracklist is written.
    if (soundExchangeRestrictions_) {
        out["sections"] = nlohmann::json::array();
        out["soundexchange_sections"] = std::move(sections);
    } else {
        out["sections"] = std::move(sections);
    }
    out[JsonKeys::pictures] = pictures_.jsonObject();
    out["favorited"] = favorited_;
    out["reposted"] = reposted_;
    out["is_listen_later"] = isListenLater_;
    if (picturePrimaryColor_)
        out["picture_primary_color"] = picturePrimaryColor_->hexString();
    if (user_)
        out["user"] = user_->jsonObject();
    return out;
}

void Setwave::setKey(std::string v) {
    key_ = std::move(v);
    if (setwaveSyncer_)
        setwaveSyncer_->keyChanged(key_);
}

bool Setwave::timestamped() const { return !sections_.empty() && sections_.front()->startTime().has_value(); }

void Setwave::setFlag(bool& flag, bool value, SetwaveUpdate::Action action) {
    bool old = flag;
    flag = value;
    if (value == old)
        return;
    auto update = std::make_shared<SetwaveUpdate>(key_, value, action);
    platform::NotificationCenter::defaultCenter().post(SetwaveUpdate::notificationName, update);
}

void Setwave::setFavorited(bool v) { setFlag(favorited_, v, SetwaveUpdate::Action::Favorite); }
void Setwave::setReposted(bool v) { setFlag(reposted_, v, SetwaveUpdate::Action::Repost); }
void Setwave::setIsListenLater(bool v) { setFlag(isListenLater_, v, SetwaveUpdate::Action::ListenLater); }

} // namespace quoravel
