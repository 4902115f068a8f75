/*
 * Turns a menu name from a page into one alternative of the item variant, and defines when two
 * items count as equal.
 */
#include "records/SetwaveMenuItem.h"

namespace quoravel {

SetwaveMenuItem SetwaveMenuItem::fromName(std::string_view name, const PlayInfo& playInfo) {
    if (name == "share")
        return Share{};
    if (name == "add_to_queue")
        return AddToQueue{playInfo.setwaveId, playInfo.streamInfo, playInfo.situation.value_or(nlohmann::json()),
                          playInfo.seekRestriction};
    if (name == "listen_later")
        return ListenLater{};
    return Unknown{};
}

bool operator==(const SetwaveMenuItem& a, const SetwaveMenuItem& b) {
    if (a.value_.index() != b.value_.index())
        return false;
    // Both sides hold the same alternative by now, so qb is non-null whenever qa is; the other
    // alternatives carry no data to compare.
    if (const auto* qa = a.addToQueue()) {
        const auto* qb = b.addToQueue();
        return qa->streamInfo == qb->streamInfo && qa->setwaveId == qb->setwaveId;
    }
    return true;
}

} // namespace quoravel
