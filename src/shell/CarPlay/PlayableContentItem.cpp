/*
 * Reads a playable item in two steps: the required fields and the seek restriction are checked
 * first, and only then is the item built and filled. A refused object therefore returns null
 * before an item exists or its artwork is requested. The playback fraction computed here is what
 * CarPlayManager::startPosition later turns back into seconds.
 */
#include "shell/CarPlay/PlayableContentItem.h"

#include <cfloat>
#include <limits>

namespace quoravel::shell {

namespace {

// A JSON number as a 32-bit float; values beyond its range become
// infinities rather than undefined conversions.
float toFloat(const nlohmann::json& number) {
    double value = number.get<double>();
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace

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
    // Unsigned ids are read apart from signed ones so that values above the long long range, such
    // as 18446744073709551615, keep their digits. A fractional number such as 12.0 is refused.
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
            // With 900 seconds heard of 3600 the fraction is 0.25. Without both numbers the
            // fraction and the duration stay unset here. A length of 0 gives an infinite or NaN
            // fraction, and startPosition answers 0 for such a length.
            float length = toFloat(*duration);
            item->playbackProgress = toFloat(*progress) / length;
            item->duration_ = length;
        }
    }
    item->loadArtwork(artworkFetcher);
    return item;
}

} // namespace quoravel::shell
