/*
 * Checks a page's player command and carries it out on the player it was given. handle sorts the
 * commands; play validates its message before it changes anything, then builds an entry, makes it
 * current and starts the selected player. Messages that fail a check are dropped silently, and the
 * callback is used for "info" alone.
 */
#include "bridge/PlayerControlHandler.h"

#include "bridge/BridgeData.h"
#include "bridge/UIHelper.h"
#include "client/AppProperties.h"
#include "client/RestClient.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveList.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "records/StreamInfo.h"

namespace quoravel::bridge {

PlayerControlHandler::PlayerControlHandler(std::shared_ptr<SetwavePlayer> setwavePlayer,
                                           std::weak_ptr<RestClient> restClient)
    : setwavePlayer_(std::move(setwavePlayer)), restClient_(std::move(restClient)) {}

void PlayerControlHandler::handle(const nlohmann::json& data, BridgeCallback callback) {
    if (!data.is_object())
        return;
    auto type = data.find("type");
    if (type == data.end() || !type->is_string())
        return;
    const auto& command = type->get_ref<const std::string&>();
    // A page host made without a player still answers "info" (the empty
    // info); there is nothing to play, resume or pause.
    if (command != "info" && !setwavePlayer_)
        return;
    if (command == "info") {
        // The client is tested for existence and not otherwise used; once it is gone, "info" gets
        // no answer.
        if (restClient_.expired())
            return;
        UIHelper::requestPlayerInfoAsync(setwavePlayer_, std::move(callback));
    } else if (command == "play") {
        play(data);
    } else if (command == "resume") {
        setwavePlayer_->audioPlayer()->selectedReportingAudioPlayer()->play();
    } else if (command == "pause") {
        setwavePlayer_->audioPlayer()->selectedReportingAudioPlayer()->pause();
    }
}

void PlayerControlHandler::play(const nlohmann::json& data) {
    auto streamInfo = data.find("stream_info");
    auto id = data.find("id");
    auto url = data.find("url");
    if (streamInfo == data.end() || !streamInfo->is_object() || id == data.end() || !id->is_string() ||
        url == data.end() || !url->is_string())
        return;
    // Without a seek restriction from the data nothing plays, rather than an entry being made
    // without one.
    auto seekRestriction = BridgeData::seekRestriction(data);
    if (!seekRestriction)
        return;
    // The url text becomes the entry's key. It is checked here, before the app setting or the list
    // is touched.
    const auto& key = url->get_ref<const std::string&>();
    if (!BridgeData::isAcceptableEscapedKey(key))
        return;

    SetwaveListItem::Situation situation;
    auto given = data.find("situation");
    // A "situation" object wins, and "p_ref" is read only without one: {"p_ref": "x"} gives a
    // situation with that single entry.
    if (given != data.end() && given->is_object()) {
        situation = given->get<SetwaveListItem::Situation>();
    } else if (auto pRef = data.find("p_ref"); pRef != data.end()) {
        situation["p_ref"] = *pRef;
    }
    auto restricted = data.find("soundexchange_restrictions_apply");
    // Written on each accepted play, so a message without the flag sets it back to false instead
    // of keeping the previous entry's value.
    AppProperties::setApplySoundExchangeRestrictions(restricted != data.end() && restricted->is_boolean() &&
                                                     restricted->get<bool>());

    auto item = SetwaveListItem::make(StreamInfo::fromJson(*streamInfo), id->get<std::string>(), key,
                                      std::move(situation), *seekRestriction);
    // The start position is set before the entry becomes current, and the entry becomes current
    // before play starts, so playback finds both in place.
    item->progress = BridgeData::wholeSeconds(data, "play_seconds");
    setwavePlayer_->setwaveList()->insertAsCurrentItem(item);
    setwavePlayer_->audioPlayer()->selectedReportingAudioPlayer()->play();
}

} // namespace quoravel::bridge
