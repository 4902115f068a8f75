/*
 * Builds the player info and delivers it to a callback or to a page. Both send functions go
 * through requestPlayerInfoAsync, which answers at once with the default when nothing is current
 * and otherwise waits for the player's duration request. The player and the page are held weakly
 * during that wait, so a pending request keeps neither alive.
 */
#include "bridge/UIHelper.h"

#include "bridge/ReactBridge.h"
#include "bridge/ReactViewController.h"
#include "bridge/WebViewController.h"
#include "client/QuoravelURL.h"
#include "playback/AudioState.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/foundation/PercentEncoding.h"

#include <algorithm>

namespace quoravel::bridge {
namespace {

std::string twoDigits(long long value) { return (value <= 9 ? "0" : "") + std::to_string(value); }

// Both transitional states read as "buffering", whichever way the player is heading; an empty
// player reads as "paused", the same word the default info uses.
const char* playState(AudioState state) {
    switch (state) {
    case AudioState::Playing:
        return "playing";
    case AudioState::PreparingToPlay:
    case AudioState::PreparingToPause:
        return "buffering";
    case AudioState::Paused:
    case AudioState::Empty:
        break;
    }
    return "paused";
}

} // namespace

std::string UIHelper::timeStringFromSeconds(long long s) {
    if (s < 0)
        s = 0;
    // 3725 seconds gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05". Hours are
    // not wrapped: 360000 seconds gives "100:00:00".
    long long hours = s / 3600, minutes = (s / 60) % 60, seconds = s % 60;
    return twoDigits(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
}

// Has the same five keys as the reply in requestPlayerInfoAsync; keep the two in step, since pages
// read both under one handler name.
nlohmann::json UIHelper::emptyPlayerInfo() {
    return {{"url", ""}, {"position", 0}, {"audio_length", 0}, {"play_state", "paused"}, {"shown", false}};
}

std::string UIHelper::encodedKey(const std::string& setwaveKey) {
    return platform::percentEncoded(setwaveKey, QuoravelURL::urlPathAllowedCharacters());
}

void UIHelper::requestPlayerInfoAsync(const std::shared_ptr<SetwavePlayer>& setwavePlayer,
                                      std::function<void(nlohmann::json info)> completion) {
    auto item = setwavePlayer ? setwavePlayer->currentSetwaveListItem() : nullptr;
    if (!item) {
        if (completion)
            completion(emptyPlayerInfo());
        return;
    }
    std::weak_ptr<SetwavePlayer> weakPlayer = setwavePlayer;
    // The key is captured now, so "url" names the entry that was current at the time of the
    // request, even if the player has moved on when the duration arrives.
    setwavePlayer->requestDuration([weakPlayer, key = item->setwaveKey,
                                    completion = std::move(completion)](SetwavePlayer::DurationResult audioLength) {
        auto player = weakPlayer.lock();
        if (!player || !completion)
            return;
        // State and position as they are now, after a fetch possibly.
        const auto& selected = player->audioPlayer()->selectedReportingAudioPlayer();
        // Without the record the length is what the player knows now: 0 while
        // it is unknown, as pages already read it when nothing plays, never a
        // made-up second.
        const long long length = audioLength ? *audioLength : std::max(selected->duration(), 0LL);
        // "shown" is true whenever there was an entry, even with a length of 0; only the default
        // info sends false.
        completion({{"url", encodedKey(key)},
                    {"position", selected->progress()},
                    {"audio_length", length},
                    {"play_state", playState(selected->state())},
                    {"shown", true}});
    });
}

void UIHelper::sendPlayerInfoToReactPage(const std::shared_ptr<SetwavePlayer>& setwavePlayer,
                                         std::weak_ptr<ReactViewController> page) {
    requestPlayerInfoAsync(setwavePlayer, [page = std::move(page)](nlohmann::json info) {
        // The page may close while the duration is being fetched; the info is then dropped.
        if (auto host = page.lock())
            host->bridge()->callHandler("player_control", std::move(info));
    });
}

void UIHelper::sendPlayerInfoToWebPage(const std::shared_ptr<SetwavePlayer>& setwavePlayer,
                                       std::weak_ptr<WebViewController> page) {
    requestPlayerInfoAsync(setwavePlayer, [page = std::move(page)](nlohmann::json info) {
        if (auto host = page.lock())
            host->callPage("player_control", info);
    });
}

} // namespace quoravel::bridge
