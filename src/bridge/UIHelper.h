#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace quoravel {
class SetwavePlayer;
}

namespace quoravel::bridge {

class ReactViewController;
class WebViewController;

// The player info that pages keep their controls in step with:
// {"url", "position", "audio_length", "play_state", "shown"}, all five always
// present. Main thread; no state.
class UIHelper {
public:
    UIHelper() = delete;

    // "hh:mm:ss", hours at least two digits.
    static std::string timeStringFromSeconds(long long seconds);

    // The info for the player's current entry. Without an entry the default
    // dictionary arrives before this returns; with one, once its length is
    // known (at once, or after the setwave record is fetched; when that
    // fetch fails, "audio_length" is the player's own, 0 while unknown). Nothing
    // arrives when the player goes away first or its fetcher has no REST
    // client. `completion` may be empty.
    static void requestPlayerInfoAsync(const std::shared_ptr<SetwavePlayer>& setwavePlayer,
                                       std::function<void(nlohmann::json info)> completion);

    // Pushes the info to the page as "player_control" when it is ready and the
    // page host still exists.
    static void sendPlayerInfoToReactPage(const std::shared_ptr<SetwavePlayer>& setwavePlayer,
                                          std::weak_ptr<ReactViewController> page);

    // The same push to a web page, through its bridge, without a reply.
    static void sendPlayerInfoToWebPage(const std::shared_ptr<SetwavePlayer>& setwavePlayer,
                                        std::weak_ptr<WebViewController> page);

    // The info with no current entry.
    static nlohmann::json emptyPlayerInfo();
    // The key as pages receive it under "url": letters, marks, digits and
    // =\"#%/<>?@\\^`{|}_- stay, everything else is escaped per UTF-8 byte.
    static std::string encodedKey(const std::string& setwaveKey);
};

} // namespace quoravel::bridge
