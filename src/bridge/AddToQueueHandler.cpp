#include "bridge/AddToQueueHandler.h"

#include "bridge/BridgeData.h"
#include "logging/Log.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/ui/Image.h"
#include "records/StreamInfo.h"
#include "views/FeedbackView.h"

namespace quoravel::bridge {

AddToQueueHandler::AddToQueueHandler(std::shared_ptr<SetwavePlayer> setwavePlayer)
    : setwavePlayer_(std::move(setwavePlayer)) {}

void AddToQueueHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto streamInfo = data.find("stream_info");
    auto url = data.find("url");
    auto situation = data.find("situation");
    if (streamInfo == data.end() || !streamInfo->is_object() || url == data.end() || !url->is_string() ||
        situation == data.end() || !situation->is_object())
        return;
    auto seekRestriction = BridgeData::seekRestriction(data);
    if (!seekRestriction)
        return;
    const auto& key = url->get_ref<const std::string&>();
    if (!BridgeData::isAcceptableEscapedKey(key))
        return;

    std::string setwaveId;
    if (auto id = data.find("id"); id != data.end()) {
        if (id->is_string())
            setwaveId = id->get<std::string>();
        else if (id->is_number_unsigned())
            setwaveId = std::to_string(id->get<unsigned long long>());
        else if (id->is_number_integer())
            setwaveId = std::to_string(id->get<long long>());
    }
    auto item = SetwaveListItem::make(StreamInfo::fromJson(*streamInfo), std::move(setwaveId), key,
                                      situation->get<SetwaveListItem::Situation>(), *seekRestriction);
    item->progress = BridgeData::wholeSeconds(data, "start_seconds");
    setwavePlayer_->queueSetwave(item);
    Log::info("Queue Setwave: " + key);
    views::FeedbackView::display("Added To Queue", platform::ui::Image::named("Feedback Queue"),
                                 "feedback_added_to_queue");
}

} // namespace quoravel::bridge
