#pragma once

#include "bridge/WebBridgeHandler.h"

#include <memory>

namespace quoravel {
class SetwavePlayer;
}

namespace quoravel::bridge {

// "add_to_queue": appends a setwave to the end of the play queue and shows
// the "Added To Queue" toast. Never answers. Main thread.
class AddToQueueHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "add_to_queue";
    explicit AddToQueueHandler(std::shared_ptr<SetwavePlayer> setwavePlayer);
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
};

} // namespace quoravel::bridge
