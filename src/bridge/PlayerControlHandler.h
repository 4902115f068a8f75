#pragma once

#include "bridge/WebBridgeHandler.h"

#include <memory>

namespace quoravel {
class RestClient;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::bridge {

// "player_control": {"type": "info" | "play" | "resume" | "pause", ...}.
// "info" answers the player info while the page's REST client exists; "play"
// puts a new entry right after the current one, moves to it and plays;
// "resume" and "pause" act on the selected player. Main thread.
class PlayerControlHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "player_control";
    PlayerControlHandler(std::shared_ptr<SetwavePlayer> setwavePlayer, std::weak_ptr<RestClient> restClient);
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    void play(const nlohmann::json& data);

    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::weak_ptr<RestClient> restClient_;
};

} // namespace quoravel::bridge
