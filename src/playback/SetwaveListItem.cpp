/*
 * Turns service JSON or ready-made values into queue entries, and entries back into JSON. Reading
 * works by refusal: a missing or mistyped required value gives a null pointer, while some optional
 * values fall back to a default. The key is percent-decoded once on its way in, either by the
 * reader or by the constructor, and the `KeyForm` argument tells the constructor whether that has
 * already happened. Writing has two shapes, a full object and a short pair for queue updates.
 */
#include "playback/SetwaveListItem.h"

#include "platform/foundation/PercentEncoding.h"

namespace quoravel {

// With `Escaped`, "a%2Fb" is stored as "a/b"; with `Decoded` the same text is kept as it is.
// `streamInfo` and the other by-value arguments are moved in, so the caller's copies are used up.
SetwaveListItem::SetwaveListItem(std::optional<StreamInfo> streamInfo, std::string id, const std::string& key,
                                 Situation situationValue, SeekRestriction seekRestriction,
                                 std::optional<Pictures> pictures, std::optional<std::string> name,
                                 std::optional<std::string> user, bool promotedValue, KeyForm keyForm)
    : setwaveId(std::move(id)),
      setwaveKey(keyForm == KeyForm::Escaped ? platform::percentDecoded(key).value_or(key) : key),
      situation(std::move(situationValue)),
      setwaveName(std::move(name)),
      userName(std::move(user)),
      promoted(promotedValue),
      streamInfo_(std::move(streamInfo)),
      pictures_(std::move(pictures)),
      seekRestriction_(seekRestriction) {}

std::shared_ptr<SetwaveListItem> SetwaveListItem::make(std::optional<StreamInfo> streamInfo, std::string setwaveId,
                                                       const std::string& setwaveKey, Situation situation,
                                                       SeekRestriction seekRestriction,
                                                       std::optional<Pictures> pictures,
                                                       std::optional<std::string> setwaveName,
                                                       std::optional<std::string> userName, bool promoted) {
    // `keyForm` keeps its default here, so the key is decoded. A caller holding an already decoded
    // key that contains "%" must use the constructor with `KeyForm::Decoded` instead.
    return std::make_shared<SetwaveListItem>(std::move(streamInfo), std::move(setwaveId), setwaveKey,
                                             std::move(situation), seekRestriction, std::move(pictures),
                                             std::move(setwaveName), std::move(userName), promoted);
}

std::shared_ptr<SetwaveListItem> SetwaveListItem::initWithJson(const nlohmann::json& outer) {
    if (!outer.is_object())
        return nullptr;
    // `source` is the object holding the entry's own fields: the inner one when wrapped, `outer`
    // itself when flat. The situation is looked up in `outer` in both cases.
    const nlohmann::json* source = &outer;
    bool promoted = false;
    if (auto it = outer.find("setwave"); it != outer.end() && it->is_object()) {
        source = &*it;
        auto p = outer.find("promoted");
        // A wrapped entry must state `promoted` as a boolean. A flat one stays unpromoted,
        // whatever field of that name it has.
        if (p == outer.end() || !p->is_boolean())
            return nullptr;
        promoted = p->get<bool>();
    }
    auto keyIt = source->find("key");
    if (keyIt == source->end() || !keyIt->is_string())
        return nullptr;
    // One decoding only: a key whose text holds an escaped "%" must keep it.
    auto key = platform::percentDecoded(keyIt->get<std::string>());
    if (!key)
        return nullptr;

    Situation situation;
    // A `situation` takes precedence, and `pref` is looked at when there is none: a `pref` of "x"
    // becomes the situation {"pref": "x"}. With neither, the situation stays empty and the entry
    // is still accepted.
    if (auto s = outer.find("situation"); s != outer.end()) {
        if (!s->is_object())
            return nullptr;
        situation = s->get<Situation>();
    } else if (auto pref = outer.find("pref"); pref != outer.end()) {
        if (!pref->is_string())
            return nullptr;
        situation = Situation{{"pref", *pref}};
    }

    std::optional<StreamInfo> streamInfo;
    // Stream info that names no address is dropped without refusing the entry.
    // `SetwavePlayer::loadItemOnMove` clears the audio for an entry without it.
    if (auto si = source->find("stream_info"); si != source->end() && si->is_object()) {
        auto info = StreamInfo::fromJson(*si);
        if (info.hlsUrl() || info.url())
            streamInfo = std::move(info);
    }

    auto idIt = source->find("id");
    if (idIt == source->end() || !idIt->is_number_integer())
        return nullptr;
    // Unsigned ids are read as such, because 18446744073709551615 read as a signed 64-bit value
    // would turn into -1.
    std::string id = idIt->is_number_unsigned() ? std::to_string(idIt->get<std::uint64_t>())
                                                : std::to_string(idIt->get<std::int64_t>());

    std::optional<Pictures> pictures;
    // Pictures may be absent, but a value that is not an object refuses the entry. An object from
    // which nothing can be read leaves the entry without pictures.
    if (auto pic = source->find("pictures"); pic != source->end()) {
        if (!pic->is_object())
            return nullptr;
        RecordExtras extras;
        extras.key = *key;
        if (auto read = Pictures::fromJson(*pic, extras))
            pictures = std::move(*read);
    }

    // Lenient on purpose of the fallback: a missing, mistyped or unknown restriction reads as
    // `None`.
    SeekRestriction seek = SeekRestriction::None;
    if (auto sr = source->find("seek_restriction"); sr != source->end() && sr->is_string())
        seek = seekRestrictionFromRaw(sr->get<std::string>()).value_or(SeekRestriction::None);

    // Returns false just for a field that is present but not text, JSON null included; an absent
    // field is fine and leaves `out` empty.
    auto optionalText = [&](const char* name, std::optional<std::string>& out) {
        auto it = source->find(name);
        if (it == source->end())
            return true;
        if (!it->is_string())
            return false;
        out = it->get<std::string>();
        return true;
    };
    std::optional<std::string> name, userName;
    if (!optionalText("name", name) || !optionalText("user_name", userName))
        return nullptr;

    // The key was decoded above, hence `Decoded`: "a%252Fb" has become "a%2Fb", and a second pass
    // would wrongly make it "a/b".
    auto item = std::make_shared<SetwaveListItem>(std::move(streamInfo), std::move(id), *key, std::move(situation),
                                                  seek, std::move(pictures), std::move(name), std::move(userName),
                                                  promoted, KeyForm::Decoded);
    // The constructor takes no progress, so it is set afterwards; a fraction such as 12.5 is
    // ignored and leaves 0.
    if (auto pr = source->find("progress"); pr != source->end() && pr->is_number_integer())
        item->progress = pr->get<long long>();
    return item;
}

// Optional values that are absent leave their field out rather than writing null.
nlohmann::json SetwaveListItem::jsonObject() const {
    nlohmann::json setwave = {{"key", setwaveKey}, {"situation", situation}, {"id", setwaveId}};
    if (streamInfo_)
        setwave["stream_info"] = streamInfo_->jsonObject();
    if (pictures_)
        setwave["pictures"] = pictures_->jsonObject();
    if (setwaveName)
        setwave["name"] = *setwaveName;
    if (userName)
        setwave["user_name"] = *userName;
    return {{"promoted", promoted}, {"setwave", std::move(setwave)}};
}

// An empty situation is still written, as {}, so the pair keeps its two elements.
nlohmann::json SetwaveListItem::encodeToSyncJsonObject() const {
    return nlohmann::json::array({setwaveId, nlohmann::json(situation)});
}

} // namespace quoravel
