#include "shell/CarPlay/PlayableContentItem.h"

namespace quoravel::shell {

std::shared_ptr<PlayableContentItem> PlayableContentItem::fromJson(
    const nlohmann::json& object, const std::shared_ptr<ImageFetcher>& artworkFetcher) {
    if (!readable(object))
        return nullptr;
    auto situation = object.find("situation");
    auto streamInfo = object.find("stream_info");
    auto id = object.find("id");
    if (situation == object.end() || !situation->is_object() || streamInfo == object.end() ||
        !streamInfo->is_object() || id == object.end())
        return nullptr;
    std::string setwaveId;
    if (id->is_number_integer())
        setwaveId = id->is_number_unsigned() ? std::to_string(id->get<unsigned long long>())
                                             : std::to_string(id->get<long long>());
    else if (id->is_string())
        setwaveId = id->get<std::string>();
    else
        return nullptr;
    SeekRestriction restriction = SeekRestriction::None;
    if (auto it = object.find("seek_restriction"); it != object.end() && it->is_string()) {
        auto known = seekRestrictionFromRaw(it->get_ref<const std::string&>());
        if (!known)
            return nullptr;
        restriction = *known;
    }

    std::shared_ptr<PlayableContentItem> item(new PlayableContentItem(object["key"].get<std::string>()));
    item->situation_ = situation->get<Situation>();
    item->streamInfo_ = StreamInfo::fromJson(*streamInfo);
    item->seekRestriction_ = restriction;
    item->setwaveId_ = std::move(setwaveId);
    item->read(object);
    item->playable = true;
    auto progress = object.find("progress");
    if (progress != object.end() && progress->is_number()) {
        auto duration = object.find("duration");
        if (duration != object.end() && duration->is_number()) {
            float length = duration->get<float>();
            item->playbackProgress = progress->get<float>() / length;
            item->duration_ = length;
        }
    }
    item->loadArtwork(artworkFetcher);
    return item;
}

} // namespace quoravel::shell
